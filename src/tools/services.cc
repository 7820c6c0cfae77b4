#include "tools/services.h"

#include "core/embedded.h"
#include "tablet/tablet.h"

namespace iw::tools {

std::string toolScript(std::string_view name) {
  return std::string(embeddedFile("tools/" + std::string(name) + ".sh").value_or(""));
}

Result<std::string> runTool(const Context& ctx, std::string_view script) {
  auto r = tablet::run(ctx, tablet::tabletScript(script));
  if (!r.status && r.output.empty()) return fail(r.status.error());
  return r.output;
}

}  // namespace iw::tools
