#pragma once
// Cleaning an uploaded apps backup: a .tar.gz read as a stream and written
// again, as a stream, holding only what can safely be an app in the apps
// folder (regular files and folders under names that pass the folder-name
// rule, permission bits only, no owners). A first pass over the members'
// headers alone tells what the cleaned archive will unpack to before any of
// it is written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/context.h"
#include "core/error.h"

namespace iw::apps {

namespace msg {
inline constexpr const char* notBackup = "That file isn't an Inkwren apps backup.";
inline constexpr const char* noApps = "That backup doesn't contain any apps.";
}  // namespace msg

struct CleanedBackup {
  std::vector<std::string> items;  ///< top-level names kept, sorted by byte order
  std::uint64_t total = 0;         ///< bytes of the regular files kept, as unpacked
  bool plain = false;              ///< the upload needs no cleaning (apps/plain_backup.h)
};

/// The first pass: reads the gzip-compressed tar from `upload` as cleaning
/// would, but only its headers (members' contents are skipped, nothing is
/// compressed), and gives the items and total size the cleaned archive will
/// hold. A sparse member counts at its full unpacked size. Stops with the
/// friendly "The tablet took too long to respond." once `ctx` ends. Errors
/// as cleanBackup's.
Result<CleanedBackup> surveyBackup(const ByteSource& upload, const Context& ctx = Context::background());

/// The second pass as a source: the cleaned archive (tar in gzip at level 1)
/// of the upload, produced piece by piece as it is read, so that it can go
/// straight to the tablet. It refuses to hold more than `budget` bytes of
/// file content (what the first pass counted and the free-space check
/// allowed), in case the upload changed in between.
class CleanStream {
 public:
  explicit CleanStream(ByteSource upload, std::uint64_t budget = UINT64_MAX);
  ~CleanStream();
  CleanStream(const CleanStream&) = delete;
  CleanStream& operator=(const CleanStream&) = delete;

  /// Fills up to cap bytes; 0 at the end. Errors as cleanBackup's.
  Result<std::size_t> read(char* buf, std::size_t cap);
  /// What was kept; complete once read has given 0.
  const CleanedBackup& result() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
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
