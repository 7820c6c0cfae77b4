#include "care/detachstart.h"
#include "care/runner.h"

namespace iw::care {

stepRunners tabletRunners() {
  return stepRunners{
      .ordinary =
          [](const Context& ctx, const std::string& script, const tablet::LineHandler& onLine) {
            return tablet::run(ctx, tablet::tabletScript(script), nullptr, onLine).status;
          },
      .detached = [](const Context& ctx, const std::string& script,
                     const tablet::LineHandler& onLine) { return startAndWatch(ctx, script, onLine); },
  };
}

}  // namespace iw::care
