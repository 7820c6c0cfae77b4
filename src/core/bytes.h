#pragma once
// Byte streams passed between parts that must not hold a whole file in
// memory: a source that is pulled from and a sink that is written to.
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace iw {

/// Fills buf with up to cap bytes; the count, 0 at the end, or an error.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

/// Takes the next bytes of a stream; an error stops the writer.
using ByteSink = std::function<Status(std::string_view bytes)>;

}  // namespace iw
