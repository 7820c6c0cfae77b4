#include "tools/routes.h"

#include <chrono>

#include "tools/layout.h"
#include "tools/services.h"

namespace iw::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Context limited(std::chrono::seconds d) { return Context::background().withTimeout(d); }

// A route that runs one tools script within 60 seconds and answers its text.
server::Handler scriptRoute(std::string name) {
  return [name](const server::Request&, server::Response& res) {
    auto text = runTool(limited(60s), toolScript(name));
    if (!text) return server::fail(res, text.error());
    server::writeJSON(res, json{{"ok", true}, {"text", *text}});
  };
}

}  // namespace

void addRoutes(server::Router& router) {
  router.api("/api/iconfix", [](const server::Request&, server::Response& res) {
    auto st = layoutState(limited(30s));
    if (!st) return server::writeJSON(res, json{{"ok", true}, {"supported", false}});
    server::writeJSON(
        res,
        json{{"ok", true}, {"supported", st->supported}, {"spacing", st->spacing}, {"scroll", st->scroll}});
  });
  router.api("/api/iconfix-set", [](const server::Request& req, server::Response& res) {
    auto body = server::jsonDecode(req);
    auto st = setLayout(limited(180s), body.flag("spacing"), body.flag("scroll"));
    if (!st) return server::fail(res, st.error());
    server::writeJSON(res, json{{"ok", true}});
  });
  router.api("/api/services-stop", scriptRoute("services-stop"));
  router.api("/api/services-start", scriptRoute("services-start"));
  router.api("/api/report", scriptRoute("report"));
}

}  // namespace iw::tools
