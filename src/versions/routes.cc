#include "versions/routes.h"

#include <chrono>

#include "core/text.h"
#include "versions/check.h"
#include "versions/os.h"

namespace iw::versions {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

Context limited(std::chrono::seconds d) { return Context::background().withTimeout(d); }

}  // namespace

void addRoutes(server::Router& router) {
  router.api("/api/os", [](const server::Request&, server::Response& res) {
    auto info = readOsInfo(limited(60s));
    if (!info) return server::fail(res, info.error());
    server::writeJSON(res, ordered_json{{"ok", true}, {"info", toJson(*info)}});
  });
  router.api("/api/os-switch", [](const server::Request& req, server::Response& res) {
    auto body = server::jsonDecode(req);
    auto number = body.number("number");
    if (number < 0 || number > 1000) number = 0;  // the script refuses anything but 2 and 3
    auto st = switchOS(limited(300s), static_cast<int>(number), body.flag("reboot"));
    if (!st) return server::fail(res, st.error());
    server::writeJSON(res, json{{"ok", true}});
  });
  router.api("/api/os-check", [](const server::Request& req, server::Response& res) {
    std::string version(text::trimmed(server::jsonDecode(req).text("version")));
    if (!versionTyped(version))
      return server::fail(
          res, Error::user("Type the version number the way the tablet shows it, for example 3.29.0.153."));
    auto c = checkVersion(limited(120s), version);
    if (!c) return server::fail(res, c.error());
    json blocked = c->blocked.empty() ? json(nullptr) : json(c->blocked);
    server::writeJSON(
        res, json{{"ok", true}, {"compatible", c->compatible}, {"blocked", blocked}, {"fresh", c->fresh}});
  });
}

}  // namespace iw::versions
