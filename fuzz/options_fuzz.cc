// The command line and the INKWREN_* environment: arguments are the input's
// NUL-separated pieces, and the first piece is also every variable's value
// and a duration text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t at = 0; at <= text.size();) {
    auto end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  (void)iw::parseDuration(text);
  (void)iw::parseDuration(args.front());
  auto env = [&](std::string_view) -> std::optional<std::string> { return args.front(); };
  auto start = iw::parseStartUp({args.begin() + 1, args.end()}, env);
  // A start that goes on has no message to print; one that ends has a status.
  if (start.exitNow && *start.exitNow != 0 && *start.exitNow != 2) __builtin_trap();
  return 0;
}
