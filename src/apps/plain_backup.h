#pragma once
// A backup in the plain form the tablet's own `tar -czf` writes can go back
// to the tablet as it is, with no unpacking and packing again: one gzip
// member, holding a tar of regular files and folders only, each under an
// acceptable app name that needs no cleaning, with permission bits only,
// owned by root, and nothing after the archive's end. The check reads the
// raw tar headers itself rather than through a general reader, and refuses
// every header field whose meaning could differ between that reader and the
// tablet's tar (extended headers, a name prefix, a link name, owners by
// name), so that what the tablet unpacks is exactly what was checked. Any
// other backup goes through the cleaning as before.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "apps/backup_clean.h"
#include "core/bytes.h"
#include "core/error.h"

namespace iw::apps {

/// Follows a backup's compressed bytes, a piece at a time.
class PlainCheck {
 public:
  /// `budget`: the most file content the archive may hold.
  explicit PlainCheck(std::uint64_t budget = UINT64_MAX);
  ~PlainCheck();
  PlainCheck(const PlainCheck&) = delete;
  PlainCheck& operator=(const PlainCheck&) = delete;

  /// Takes the next compressed bytes; false once the backup is known not to
  /// be plain (or is damaged, or holds more than the budget).
  bool feed(std::string_view compressed);
  /// False unless the bytes fed were one whole plain backup with an app.
  bool finish();
  /// The apps and their size, marked plain, complete once finish() said true.
  const CleanedBackup& result() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

/// The saved upload as it goes to the tablet, checked as it is read: a read
/// fails as soon as the bytes stop being the plain backup of at most
/// `budget` bytes of content that the first pass found, and the last piece
/// is held back until the whole was found plain, so that the tablet's tar
/// never sees the end of an archive that failed the check.
class PlainStream {
 public:
  PlainStream(ByteSource upload, std::uint64_t budget);
  /// Fills up to cap bytes; 0 at the end.
  Result<std::size_t> read(char* buf, std::size_t cap);

 private:
  ByteSource upload_;
  PlainCheck check_;
  std::string ready_;  // checked, being given
  std::size_t readyPos_ = 0;
  std::string held_;  // checked, given once the piece after it is
  bool ended_ = false;
};

}  // namespace iw::apps
