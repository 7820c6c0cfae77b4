/*
 * Runs the status script on the tablet, derives a status from its output and wraps that as JSON; a
 * failed run's error is passed on.
 */
#include "care/status.h"
#include "tablet/tablet.h"

namespace iw::care {

Result<TabletStatus> status(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::tabletScript(statusScript()));
  if (!r.status) return fail(r.status.error());
  return deriveStatus(r.output);
}

Result<nlohmann::ordered_json> statusAnswer(const Context& ctx) {
  auto s = status(ctx);
  if (!s) return fail(s.error());
  nlohmann::ordered_json j;
  j["status"] = toJson(*s);
  return j;
}

}  // namespace iw::care
