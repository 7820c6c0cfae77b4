// The tablet side of a restore: the free-space check, then one command that
// unpacks the cleaned archive from its standard input into staging and swaps
// the apps in; the archive is cleaned from the saved upload as the tablet
// reads it, so cleaning, sending and unpacking overlap and no second copy is
// written. A failure removes the staging folder (the next restore would too)
// and is logged with the command's output.
#include <chrono>

#include "apps/backup.h"
#include "core/log.h"
#include "core/settings.h"
#include "tablet/tablet.h"

namespace iw::apps {

Result<std::vector<std::string>> restoreUpload(const Context& ctx, std::FILE* upload,
                                               const CleanedBackup& surveyed) {
  const std::string& appDir = settings().appDir;
  auto df = tablet::run(ctx, freeSpaceCommand(appDir));
  if (df.status) {
    if (auto refusal = spaceCheck(df.output, surveyed.total)) return fail(*refusal);
  }

  // A failure of the cleaning cuts the tablet's input short, so its tar
  // fails and no app is swapped.
  CleanStream cleaned(
      [upload](char* buf, std::size_t cap) -> Result<std::size_t> {
        std::size_t n = std::fread(buf, 1, cap, upload);
        if (n == 0 && std::ferror(upload)) return fail(Error::internal("reading the saved upload failed"));
        return n;
      },
      surveyed.total);
  auto input = [&cleaned](char* buf, std::size_t cap) { return cleaned.read(buf, cap); };
  auto r = tablet::run(ctx, restoreScript(appDir), input);
  if (r.status) return cleaned.result().items;

  const Error& err = r.status.error();
  logf("restore failed: {}\n{}", err.text, r.output);
  // The page may be gone and the request's context with it: the clean-up
  // gets a short time of its own.
  (void)tablet::run(Context::background().withTimeout(std::chrono::seconds(30)), stagingCleanup(appDir));
  if (err.friendly) return fail(err);
  return fail(Error::user(msg::couldntRestore));
}

}  // namespace iw::apps
