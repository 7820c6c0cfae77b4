// The partition scripts on the tablet.
#include "tablet/scripts.h"
#include "tablet/tablet.h"
#include "versions/os.h"

namespace iw::versions {

Result<osInfo> readOsInfo(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::withSysroot(tablet::script("versions", "os-info")));
  if (!r.status) return fail(r.status.error());
  osInfo info = deriveOsInfo(r.output);
  // Without a known running partition there are no versions to ask about.
  if (!info.parts) return info;

  // Vellum's answers are extras: a failure or a time-out leaves them "".
  (void)tablet::run(ctx, tablet::script("versions", "os-refresh"));
  for (auto& part : *info.parts) {
    if (part.version.empty()) continue;
    auto v = tablet::run(ctx, tablet::script("versions", "os-appload", {{"v", part.version}}));
    if (v.status) part.appload = apploadAnswer(v.output);
  }
  return info;
}

Status switchOS(const Context& ctx, int number, bool reboot) {
  auto info = readOsInfo(ctx);
  if (!info) return fail(info.error());
  // Decided on state read just now, not on what an earlier call returned; the refusal reuses the
  // reason from deriveOsInfo.
  if (!info->canSwitch) return fail(Error::user(info->reason));

  // The set line makes number the script's first positional parameter, so it has to come before
  // the script text.
  auto r = tablet::run(ctx, tablet::withSysroot("set -- " + std::to_string(number) + "\n" +
                                                tablet::script("versions", "os-switch")));
  if (!r.status) return fail(switchError(r.output));
  // Runs in the background after a delay, so this command can return before the restart cuts the
  // connection; its result is ignored.
  if (reboot) (void)tablet::run(ctx, "(sleep 2; reboot) >/dev/null 2>&1 &");
  return {};
}

}  // namespace iw::versions
