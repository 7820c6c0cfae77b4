#include "care/status.h"
#include "tablet/tablet.h"

namespace iw::care {

Result<TabletStatus> status(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::tabletScript(statusScript()));
  if (!r.status) return fail(r.status.error());
  return deriveStatus(r.output);
}

}  // namespace iw::care
