#include "care/detachstart.h"

namespace iw::care {

watchLink tabletWatchLink() {
  return watchLink{
      .rewrite = [](std::string_view script) { return tablet::tabletScript(script); },
      .run = [](const Context& ctx, const std::string& script) { return tablet::run(ctx, script); },
      .reconnect =
          [] {
            // Only a connection that is gone is replaced: a poll that failed
            // on a live one (a slow tablet) must not cut what else runs on it.
            if (tablet::linkAlive()) return;
            auto login = tablet::currentLogin();
            if (!login.addr.empty()) (void)tablet::connect(login.addr, login.password);
          },
  };
}

}  // namespace iw::care
