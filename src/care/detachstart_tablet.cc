#include "care/detachstart.h"

namespace iw::care {

watchLink tabletWatchLink() {
  return watchLink{
      .rewrite = [](std::string_view script) { return tablet::tabletScript(script); },
      .run = [](const Context& ctx, const std::string& script) { return tablet::run(ctx, script); },
      .reconnect =
          [] {
            auto login = tablet::currentLogin();
            if (!login.addr.empty()) (void)tablet::connect(login.addr, login.password);
          },
  };
}

}  // namespace iw::care
