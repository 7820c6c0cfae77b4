// The tablet side of a restore: the free-space check, then one command that
// unpacks the archive from its standard input into staging and swaps the
// apps in. A plain backup goes as it is, checked again as it is read; any
// other is cleaned from the saved upload as the tablet reads it, so
// cleaning, sending and unpacking overlap and no second copy is written. A
// failure removes the staging folder (the next restore would too) and is
// logged with the command's output.
#include <chrono>
#include <optional>

#include "apps/backup.h"
#include "apps/plain_backup.h"
#include "core/log.h"
#include "core/settings.h"
#include "tablet/tablet.h"

namespace iw::apps {

ByteSource fileSource(std::FILE* file) {
  return [file](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::fread(buf, 1, cap, file);
    if (n == 0 && std::ferror(file)) return fail(Error::internal("reading the saved upload failed"));
    return n;
  };
}

Result<std::vector<std::string>> restoreUpload(const Context& ctx, std::FILE* upload,
                                               const CleanedBackup& surveyed) {
  const std::string& appDir = settings().appDir;
  auto df = tablet::run(ctx, freeSpaceCommand(appDir));
  if (df.status) {
    if (auto refusal = spaceCheck(df.output, surveyed.total)) return fail(*refusal);
  }

  // A failure of the check or of the cleaning cuts the tablet's input
  // short, so its tar fails and no app is swapped.
  std::optional<PlainStream> plain;
  std::optional<CleanStream> cleaned;
  tablet::InputSource input;
  if (surveyed.plain) {
    logLine("restore: the backup is in the tablet's own form; it goes as it is");
    plain.emplace(fileSource(upload), surveyed.total);
    input = [&plain](char* buf, std::size_t cap) { return plain->read(buf, cap); };
  } else {
    cleaned.emplace(fileSource(upload), surveyed.total);
    input = [&cleaned](char* buf, std::size_t cap) { return cleaned->read(buf, cap); };
  }
  auto r = tablet::run(ctx, restoreScript(appDir), input);
  if (r.status) return surveyed.plain ? surveyed.items : cleaned->result().items;

  const Error& err = r.status.error();
  logf("restore failed: {}\n{}", err.text, r.output);
  // The page may be gone and the request's context with it: the clean-up
  // gets a short time of its own.
  (void)tablet::run(Context::background().withTimeout(std::chrono::seconds(30)), stagingCleanup(appDir));
  if (err.friendly) return fail(err);
  return fail(Error::user(msg::couldntRestore));
}

}  // namespace iw::apps
