#include "care/routes.h"

#include <memory>
#include <vector>

#include "care/runner.h"
#include "care/steps.h"
#include "tablet/wakelock.h"

namespace iw::care {
namespace {

// A handler that streams the run of a fixed list of steps; the list is
// copied when the route is registered.
server::Handler streamSteps(std::vector<step> list) {
  auto steps = std::make_shared<const std::vector<step>>(std::move(list));
  return [steps](const server::Request&, server::Response& res) {
    server::streamAnswer(res, [steps](const Context& ctx, server::LineWriter& out) {
      const tablet::WakeLock awake(ctx);
      runSteps(
          ctx, [&out](std::string_view line) { (void)out.line(line); }, *steps);
    });
  };
}

}  // namespace

void addRoutes(server::Router& router) {
  router.api("/api/setup", streamSteps(setupSteps()));
  router.api("/api/setup-force", streamSteps(setupForceSteps()));
  router.api("/api/repair", streamSteps(repairSteps()));
  router.api("/api/start", streamSteps({startStep()}));
  router.api("/api/stock", streamSteps({stockStep()}));
  addUpkeepRoutes(router);
}

}  // namespace iw::care
