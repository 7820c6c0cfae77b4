// Request bodies through jsonDecode and every field reader the routes use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httplib::Request req;
  req.body.assign(reinterpret_cast<const char*>(data), size);
  auto body = iw::server::jsonDecode(req);
  for (const char* key : {"host", "Password", "remember", "names", "id", "number", ""}) {
    (void)body.text(key);
    (void)body.flag(key);
    (void)body.number(key);
    (void)body.texts(key);
  }
  return 0;
}
