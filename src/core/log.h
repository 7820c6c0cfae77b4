#pragma once
// The program's log: one line per message on the standard error stream,
// each prefixed with the local date and time ("2024/05/01 14:03:59 "), and
// in a log file as well where the platform keeps one.
#include <fmt/core.h>

#include <cstdint>
#include <filesystem>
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

/// From now on, appends every log line to `file` too. When the file would
/// pass `maxBytes`, it is renamed to `rotatedLogName(file)` (replacing an
/// older one) and a new file begun, so the two never hold much more than
/// twice that. A file that cannot be written is given up silently; an empty
/// path stops writing to a file.
void logToFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

/// Where a full log file is moved: "x.log" becomes "x.old.log".
std::filesystem::path rotatedLogName(const std::filesystem::path& file);

}  // namespace iw
