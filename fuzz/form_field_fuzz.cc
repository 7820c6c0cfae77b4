// Fuzzes the upload form reader: any body behind a multipart head, through
// the server and readFormField as the restore route uses it. The field's
// consumer must see at most the body's bytes, end with its end or with the
// broken-off error, and the request must always be answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "server/form_field.h"
#include "server/lifecycle.h"
#include "server/serve.h"

namespace {

using namespace iw::server;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
std::size_t bodySize = 0;

OfflineServer& server() {
  static OfflineServer* s = [] {
    iw::settings().token = std::string(kToken);
    setQuitAction([] {});
    Router r;
    r.upload("/api/form", [](const Request& req, Response& res, const httplib::ContentReader& reader) {
      std::size_t got = 0;
      bool ended = false;
      bool found = readFormField(req, reader, "file", [&](const iw::ByteSource& src) {
        char buf[4096];
        for (;;) {
          auto n = src(buf, sizeof buf);
          if (!n) {
            if (n.error().text != kBodyBroken) __builtin_trap();
            return;
          }
          if (*n == 0) break;
          got += *n;
        }
        ended = true;
      });
      if (got > bodySize || (ended && !found)) __builtin_trap();
      writeJSON(res, nlohmann::json{{"ok", found}, {"bytes", got}});
    });
    return new OfflineServer(std::move(r), 50124);
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  bodySize = size;
  std::string input =
      "POST /api/form HTTP/1.1\r\nHost: 127.0.0.1:50124\r\nX-Inkwren: " + std::string(kToken) +
      "\r\nContent-Type: multipart/form-data; boundary=xYz\r\nContent-Length: " + std::to_string(size) +
      "\r\n\r\n" + std::string(body);
  std::string out = server().answer(input);
  if (!out.starts_with("HTTP/1.1 ")) __builtin_trap();
  return 0;
}
