#pragma once
// The program's log: one line per message on the standard error stream,
// each prefixed with the local date and time ("2024/05/01 14:03:59 ").
#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace iw {

/// Writes one log line (a line feed is added); safe from any thread.
void logLine(std::string_view text);

/// Formats with {fmt} and writes the result as one log line.
template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace iw
