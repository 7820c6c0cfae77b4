/*
 * Runs a tool script and favours its output over its status, so partial text still reaches the
 * caller.
 */
#include "tools/services.h"

#include "tablet/tablet.h"

namespace iw::tools {

Result<std::string> runTool(const Context& ctx, std::string_view script) {
  auto r = tablet::run(ctx, tablet::tabletScript(script));
  if (!r.status && r.output.empty()) return fail(r.status.error());
  return r.output;
}

}  // namespace iw::tools
