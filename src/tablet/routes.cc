#include "tablet/routes.h"

#include <string>

#include "core/log.h"
#include "tablet/saved.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using server::Body;

/// Connects, applies the remember flag, and answers with the tablet status;
/// a password that could not be remembered is said too (rememberError), so
/// the page does not claim it was saved.
Result<ordered_json> connectAndReport(const Context& ctx, const StatusAnswer& status, const SavedLogin& login,
                                      bool remember) {
  if (auto st = connect(login.host, login.password, ctx); !st) {
    // The only failure answer with a third key: the technical detail.
    Error err = st.error();
    err.detail = lastConnectDetail();
    return fail(err);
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
  // The status is read whether or not the page is still there.
  auto answer = status(Context::background().withTimeout(kStatusLimit));
  if (answer && !rememberError.empty()) (*answer)["rememberError"] = rememberError;
  return answer;
}

}  // namespace

void addRoutes(server::Router& router, StatusAnswer status) {
  linkRoutes(router, status);
  // A page that gives up (Cancel) ends the connect attempts.
  const server::CallOptions untilPageGoes{.endsWithPage = true};
  server::call(router, "/api/connect", untilPageGoes, [status](const Context& ctx, const Body& body) {
    return connectAndReport(ctx, status, SavedLogin{body.text("host"), body.text("password")},
                            body.flag("remember"));
  });
  server::call(router, "/api/connect-saved", untilPageGoes,
               [status](const Context& ctx, const Body&) -> Result<ordered_json> {
                 auto login = loadSaved();
                 if (!login) return fail(Error::user("There is no saved password on this computer."));
                 return connectAndReport(ctx, status, *login, true);
               });
  server::call(router, "/api/status", {.limit = kStatusLimit},
               [status](const Context& ctx, const Body&) { return status(ctx); });
  server::call(router, "/api/saved", {}, [](const Context&, const Body&) -> Result<json> {
    return json{{"saved", loadSaved().has_value()}};
  });
  server::call(router, "/api/forget", {}, [](const Context&, const Body&) -> Status {
    deleteSecret();
    return {};
  });
}

}  // namespace iw::tablet
