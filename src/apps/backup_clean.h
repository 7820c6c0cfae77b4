#pragma once
// Cleaning an uploaded apps backup: a .tar.gz read as a stream and written
// again, as a stream, holding only what can safely be an app in the apps
// folder (regular files and folders under names that pass the folder-name
// rule, permission bits only, no owners).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace iw::apps {

namespace msg {
inline constexpr const char* notBackup = "That file isn't an Inkwren apps backup.";
inline constexpr const char* noApps = "That backup doesn't contain any apps.";
}  // namespace msg

struct CleanedBackup {
  std::vector<std::string> items;  ///< top-level names kept, sorted by byte order
  std::uint64_t total = 0;         ///< bytes of the regular files kept
};

/// Reads a gzip-compressed tar from `upload` and writes the cleaned archive
/// (tar in gzip at level 1) to `out`. Errors are friendly; an error of
/// `upload` or `out` is returned as it is, so the caller tells a broken
/// upload or a full disk from a damaged backup.
Result<CleanedBackup> cleanBackup(const ByteSource& upload, const ByteSink& out);

/// The name a member is restored under: one leading "./" removed and the rest
/// cleaned lexically; nothing when it escapes the folder or its first segment
/// is not an acceptable app folder name.
std::optional<std::string> cleanMemberName(std::string_view name);

}  // namespace iw::apps
