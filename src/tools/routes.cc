/*
 * Binds the tool endpoints to their handlers, each with its own time limit. The two layout routes
 * pass straight to layoutState and setLayout, while the three script routes share scriptRoute and
 * differ only in path and script name.
 */
#include "tools/routes.h"

#include <chrono>

#include "tablet/scripts.h"
#include "tools/layout.h"
#include "tools/services.h"

namespace iw::tools {
namespace {

using nlohmann::json;
using server::Body;
using namespace std::chrono_literals;

// A route that runs one tools script within 60 seconds and answers its text.
void scriptRoute(server::Router& router, std::string path, std::string name) {
  server::call(router, std::move(path), {.limit = 60s},
               [name = std::move(name)](const Context& ctx, const Body&) -> Result<json> {
                 auto text = runTool(ctx, tablet::script("tools", name));
                 // runTool gives an error only when the script failed without printing anything,
                 // so a failed script that did print is still answered as text.
                 if (!text) return fail(text.error());
                 return json{{"text", *text}};
               });
}

}  // namespace

void addRoutes(server::Router& router) {
  // A layout that cannot be read is answered as not supported.
  server::call(router, "/api/iconfix", {.limit = 30s}, [](const Context& ctx, const Body&) -> Result<json> {
    auto st = layoutState(ctx);
    if (!st) return json{{"supported", false}};
    return json{{"supported", st->supported}, {"spacing", st->spacing}, {"scroll", st->scroll}};
  });
  server::call(router, "/api/iconfix-set", {.limit = 180s}, [](const Context& ctx, const Body& body) {
    return setLayout(ctx, body.flag("spacing"), body.flag("scroll"));
  });
  scriptRoute(router, "/api/services-stop", "services-stop");
  scriptRoute(router, "/api/services-start", "services-start");
  scriptRoute(router, "/api/report", "report");
}

}  // namespace iw::tools
