// Whatever one connection sends, through the request head checks, the Host
// and token checks and the router, as the server answers it: the frame's own
// routes (the page, its files, ping) and a JSON, an upload and a stream
// route. The token may reach only a client that named this server as Host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "server/lifecycle.h"
#include "server/routes.h"
#include "server/serve.h"

namespace {

using namespace iw::server;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

OfflineServer& server() {
  static OfflineServer* s = [] {
    iw::settings().token = std::string(kToken);
    setQuitAction([] {});
    Router frame, r;
    addFrameRoutes(frame);
    for (const auto& route : frame.table()) {
      // Left out: quit ends the process, and bye's timer thread waits on a
      // condition variable that the fuzzer's exit would destroy under it.
      if (route.path == "/api/quit" || route.path == "/api/bye") continue;
      if (route.tokenChecked) {
        r.api(route.path, route.handler);
      } else {
        r.open(route.path, route.handler);
      }
    }
    r.api("/api/echo", [](const Request& req, Response& res) {
      auto body = jsonDecode(req);
      writeJSON(res, nlohmann::json{{"ok", true}, {"id", body.text("id")}, {"n", body.number("n")}});
    });
    r.upload("/api/upload", [](const Request& req, Response& res, const httplib::ContentReader& reader) {
      std::size_t bytes = 0;
      auto count = [&](const char*, std::size_t n) {
        bytes += n;
        return true;
      };
      bool ok = req.is_multipart_form_data()
                    ? reader([](const httplib::MultipartFormData&) { return true; }, count)
                    : reader(count);
      writeJSON(res, nlohmann::json{{"ok", ok}, {"bytes", bytes}});
    });
    r.api("/api/stream", [](const Request&, Response& res) {
      streamAnswer(res, [](const iw::Context&, LineWriter& w) {
        w.line("STEP|1|one");
        w.line("DONE");
      });
    });
    return new OfflineServer(std::move(r), 50123);
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = server().answer(input);
  if (out.find(kToken) != std::string::npos && input.find(":50123") == std::string_view::npos)
    __builtin_trap();
  return 0;
}
