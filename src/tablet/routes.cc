#include "tablet/routes.h"

#include <chrono>
#include <string>

#include "care/status.h"
#include "core/log.h"
#include "server/page_watch.h"
#include "tablet/saved.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The status script only reads a few files; a tablet that stops answering
// halfway must not hold the request for ever.
constexpr auto statusLimit = std::chrono::seconds(120);

Context statusContext() { return Context::background().withTimeout(statusLimit); }

/// Answers with the tablet status; a password that could not be remembered
/// is said too (rememberError), so the page does not claim it was saved.
void answerStatus(server::Response& res, const std::string& rememberError = {}) {
  auto s = care::status(statusContext());
  if (!s) return server::fail(res, s.error());
  ordered_json j;
  j["ok"] = true;
  j["status"] = care::toJson(*s);
  if (!rememberError.empty()) j["rememberError"] = rememberError;
  server::writeJSON(res, j);
}

/// Connects, applies the remember flag, and answers with the tablet status.
void connectAndReport(server::Response& res, const SavedLogin& login, bool remember) {
  // A page that gives up (Cancel) ends the attempts.
  server::PageWatch watch;
  if (auto st = connect(login.host, login.password, watch.context()); !st) {
    // The only failure answer with a third key: the technical detail.
    server::writeJSON(res, json{{"ok", false}, {"error", st.error().text}, {"detail", lastConnectDetail()}});
    return;
  }
  std::string rememberError;
  if (remember) {
    if (auto st = saveLogin(login); !st) {
      logf("could not save password: {}", st.error().text);
      rememberError = st.error().text;
    }
  } else {
    deleteSecret();
  }
  answerStatus(res, rememberError);
}

}  // namespace

void addRoutes(server::Router& router) {
  linkRoutes(router);
  router.api("/api/connect", [](const server::Request& req, server::Response& res) {
    auto body = server::jsonDecode(req);
    connectAndReport(res, SavedLogin{body.text("host"), body.text("password")}, body.flag("remember"));
  });
  router.api("/api/connect-saved", [](const server::Request&, server::Response& res) {
    auto login = loadSaved();
    if (!login) return server::fail(res, Error::user("There is no saved password on this computer."));
    connectAndReport(res, *login, true);
  });
  router.api("/api/status", [](const server::Request&, server::Response& res) { answerStatus(res); });
  router.api("/api/saved", [](const server::Request&, server::Response& res) {
    server::writeJSON(res, json{{"ok", true}, {"saved", loadSaved().has_value()}});
  });
  router.api("/api/forget", [](const server::Request&, server::Response& res) {
    deleteSecret();
    server::writeJSON(res, json{{"ok", true}});
  });
}

}  // namespace iw::tablet
