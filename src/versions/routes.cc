/*
 * Registers the version endpoints: reading the partitions, switching the next start and checking
 * an update's compatibility. The handlers turn the request body into plain arguments and the
 * results into JSON, leaving the decisions to readOsInfo, switchOS and checkVersion.
 */
#include "versions/routes.h"

#include <chrono>

#include "core/text.h"
#include "versions/check.h"
#include "versions/os.h"

namespace iw::versions {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using server::Body;
using namespace std::chrono_literals;

Result<json> checkAnswer(const Context& ctx, const Body& body) {
  std::string version(text::trimmed(body.text("version")));
  // Refused here, before anything is run on the tablet, as checkVersion does not test the format.
  if (!versionTyped(version))
    return fail(Error::user("Type the version number the way the tablet shows it, for example 3.29.0.153."));
  auto c = checkVersion(ctx, version);
  if (!c) return fail(c.error());
  // An empty list is answered as null, not as an empty array.
  json blocked = c->blocked.empty() ? json(nullptr) : json(c->blocked);
  return json{{"compatible", c->compatible}, {"blocked", blocked}, {"fresh", c->fresh}};
}

}  // namespace

void addRoutes(server::Router& router) {
  server::call(router, "/api/os", {.limit = 60s},
               [](const Context& ctx, const Body&) -> Result<ordered_json> {
                 auto info = readOsInfo(ctx);
                 if (!info) return fail(info.error());
                 return ordered_json{{"info", toJson(*info)}};
               });
  server::call(router, "/api/os-switch", {.limit = 300s}, [](const Context& ctx, const Body& body) {
    auto number = body.number("number");
    // The bounds also keep the cast to int below in range.
    if (number < 0 || number > 1000) number = 0;  // the script refuses anything but 2 and 3
    return switchOS(ctx, static_cast<int>(number), body.flag("reboot"));
  });
  server::call(router, "/api/os-check", {.limit = 120s}, checkAnswer);
}

}  // namespace iw::versions
