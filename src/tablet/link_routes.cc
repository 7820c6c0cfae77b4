// The link's routes for the page: an event stream of the link state, which
// the page keeps open (its end also tells the page that the program is
// gone), and a reconnect with the login the program holds.
#include <chrono>

#include "tablet/linkstate.h"
#include "tablet/messages.h"
#include "tablet/routes.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;

// A quiet stream still writes now and then, so that a page that went away
// without a word is noticed by the failed write.
constexpr auto kQuietLine = 15s;

// "LINK|state|addr|ups": ups grows each time the link comes back, so that the
// page knows to read the tablet's status again.
std::string linkLine(const LinkReport& r) {
  return std::string("LINK|") + linkStateName(r.state) + "|" + r.addr + "|" + std::to_string(r.ups);
}

}  // namespace

void linkRoutes(server::Router& router, StatusAnswer status) {
  router.api("/api/events", [](const server::Request&, server::Response& res) {
    server::streamAnswer(res, [](const Context& ctx, server::LineWriter& out) {
      LinkWatch watch;
      LinkReport r = linkReport();
      if (!out.line(linkLine(r))) return;
      while (!ctx.done()) {
        auto next = waitLinkChange(ctx, r.seq, kQuietLine);
        if (ctx.done()) return;
        if (next) r = *next;
        if (!out.line(next ? linkLine(r) : std::string("TICK"))) return;
      }
    });
  });
  server::call(router, "/api/reconnect", {},
               [status](const Context& ctx, const server::Body&) -> Result<nlohmann::ordered_json> {
                 Login login = currentLogin();
                 if (login.addr.empty()) return fail(Error::user(msg::notConnected));
                 if (auto st = connect(login.addr, login.password, ctx); !st) return fail(st.error());
                 return status(ctx.withTimeout(kStatusLimit));
               });
}

}  // namespace iw::tablet
