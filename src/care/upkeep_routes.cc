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
using std::chrono::seconds;

Context limited(seconds limit) { return Context::background().withTimeout(limit); }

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

void answerUpdates(server::Response& res) {
  auto u = updates(limited(seconds(120)));
  if (!u) return server::fail(res, u.error());
  // Keys in alphabetical order as in every answer; each update's in its own order.
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["online"] = u->online;
  j["updates"] = nlohmann::ordered_json::array();
  for (const auto& p : u->updates) j["updates"].push_back(toJson(p));
  server::writeJSON(res, j);
}

void answerRemoval(const server::Request& req, server::Response& res) {
  auto removed = removePkgs(limited(seconds(180)), server::jsonDecode(req).texts("names"));
  if (!removed) return server::fail(res, removed.error());
  json list = removed->empty() ? json(nullptr) : json(*removed);
  server::writeJSON(res, json{{"ok", true}, {"removed", list}});
}

void answerQmdOff(const server::Request& req, server::Response& res) {
  if (auto st = qmdOff(limited(seconds(30)), server::jsonDecode(req).text("name")); !st)
    return server::fail(res, st.error());
  server::writeJSON(res, json{{"ok", true}});
}

// The own version, and the newest release when the catalog names a newer
// one; a catalog that can't be read is not reported.
void answerAbout(server::Response& res) {
  std::optional<newestRelease> newest;
  if (auto info = apps::installerInfo(limited(seconds(15)))) newest = newestRelease{info->version, info->url};
  server::writeJSON(res, aboutAnswer(settings().version, newest));
}

}  // namespace

void addUpkeepRoutes(server::Router& router) {
  router.api("/api/updates", [](const server::Request&, server::Response& res) { answerUpdates(res); });
  router.api("/api/update-core", streamList(updateCoreSteps));
  router.api("/api/update-all", streamList(updateAllSteps));
  router.api("/api/remove-pkgs", answerRemoval);
  router.api("/api/qmd-off", answerQmdOff);
  router.api("/api/about", [](const server::Request&, server::Response& res) { answerAbout(res); });
  router.api("/api/diagnose", [](const server::Request&, server::Response& res) {
    server::streamAnswer(res, [](const Context& ctx, server::LineWriter& out) {
      const tablet::WakeLock awake(ctx);
      diagnose(ctx, [&out](std::string_view line) { (void)out.line(line); });
    });
  });
}

}  // namespace iw::care
