// The routes of add-on updates, package repair and the crash finder.
#include <chrono>
#include <memory>

#include "apps/catalog.h"
#include "care/about.h"
#include "care/diagnose.h"
#include "care/pkgrepair.h"
#include "care/routes.h"
#include "care/runner.h"
#include "care/updates.h"
#include "core/settings.h"
#include "tablet/wakelock.h"

namespace iw::care {
namespace {

using nlohmann::json;
using server::Body;
using namespace std::chrono_literals;

// A handler that streams the run of a step list made for each request.
server::Handler streamList(std::vector<step> (*make)()) {
  return [make](const server::Request&, server::Response& res) {
    server::streamAnswer(res, [make](const Context& ctx, server::LineWriter& out) {
      const auto steps = make();
      const tablet::WakeLock awake(ctx);
      runSteps(
          ctx, [&out](std::string_view line) { (void)out.line(line); }, steps);
    });
  };
}

Result<nlohmann::ordered_json> updatesAnswer(const Context& ctx, const Body&) {
  auto u = updates(ctx);
  if (!u) return fail(u.error());
  // Keys in alphabetical order as in every answer; each update's in its own order.
  nlohmann::ordered_json j;
  j["online"] = u->online;
  j["updates"] = nlohmann::ordered_json::array();
  for (const auto& p : u->updates) j["updates"].push_back(toJson(p));
  return j;
}

Result<json> removalAnswer(const Context& ctx, const Body& body) {
  auto removed = removePkgs(ctx, body.texts("names"));
  if (!removed) return fail(removed.error());
  return json{{"removed", removed->empty() ? json(nullptr) : json(*removed)}};
}

// The own version, and the newest release when the catalog names a newer
// one; a catalog that can't be read is not reported.
Result<json> aboutRoute(const Context& ctx, const Body&) {
  std::optional<newestRelease> newest;
  if (auto info = apps::installerInfo(ctx)) newest = newestRelease{info->version, info->url};
  return aboutAnswer(settings().version, newest);
}

}  // namespace

void addUpkeepRoutes(server::Router& router) {
  server::call(router, "/api/updates", {.limit = 120s}, updatesAnswer);
  router.api("/api/update-core", streamList(updateCoreSteps));
  router.api("/api/update-all", streamList(updateAllSteps));
  server::call(router, "/api/remove-pkgs", {.limit = 180s}, removalAnswer);
  server::call(router, "/api/qmd-off", {.limit = 30s},
               [](const Context& ctx, const Body& body) { return qmdOff(ctx, body.text("name")); });
  server::call(router, "/api/about", {.limit = 15s}, aboutRoute);
  router.api("/api/diagnose", [](const server::Request&, server::Response& res) {
    server::streamAnswer(res, [](const Context& ctx, server::LineWriter& out) {
      const tablet::WakeLock awake(ctx);
      diagnose(ctx, [&out](std::string_view line) { (void)out.line(line); });
    });
  });
}

}  // namespace iw::care
