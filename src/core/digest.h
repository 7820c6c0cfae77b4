#pragma once
// SHA-256 digests as lowercase hexadecimal text (catalog downloads, the
// released icon layout).
#include <string>
#include <string_view>

namespace iw {

/// The SHA-256 of `bytes` in 64 lowercase hexadecimal digits; empty if the
/// digest could not be computed.
std::string sha256Hex(std::string_view bytes);

}  // namespace iw
