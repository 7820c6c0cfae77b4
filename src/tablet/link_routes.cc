// The link's routes for the page: an event stream of the link state, which
// the page keeps open (its end also tells the page that the program is
// gone), and a reconnect with the login the program holds.
#include <chrono>

#include "care/status.h"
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
constexpr auto kStatusLimit = 120s;

// "LINK|state|addr|ups": ups grows each time the link comes back, so that the
// page knows to read the tablet's status again.
std::string linkLine(const LinkReport& r) {
  return std::string("LINK|") + linkStateName(r.state) + "|" + r.addr + "|" + std::to_string(r.ups);
}

}  // namespace

void linkRoutes(server::Router& router) {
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
  router.api("/api/reconnect", [](const server::Request&, server::Response& res) {
    Login login = currentLogin();
    if (login.addr.empty()) return server::fail(res, Error::user(msg::notConnected));
    if (auto st = connect(login.addr, login.password); !st) return server::fail(res, st.error());
    auto s = care::status(Context::background().withTimeout(kStatusLimit));
    if (!s) return server::fail(res, s.error());
    nlohmann::ordered_json j;
    j["ok"] = true;
    j["status"] = care::toJson(*s);
    server::writeJSON(res, j);
  });
}

}  // namespace iw::tablet
