// A console helper for the Windows tests under Wine: runs one platform call
// that no route of the program reaches on its own and prints the outcome.
//   platform_probe download URL     prints "OK <bytes>" or "ERROR <text>"
#include <cstdio>
#include <string>

#include "core/context.h"
#include "platform/download.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  iw::platform::initProcess();
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "download" && argc == 3) {
    auto ctx = iw::Context::background().withTimeout(std::chrono::seconds(20));
    auto body = iw::platform::httpGet(argv[2], 1 << 20, ctx);
    if (!body) {
      std::printf("ERROR %s\n", body.error().text.c_str());
      return 1;
    }
    std::printf("OK %zu %s\n", body->size(), body->substr(0, 40).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: platform_probe download URL\n");
  return 2;
}
