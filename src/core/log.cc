#include "core/log.h"

#include <fmt/chrono.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace iw {

void logLine(std::string_view text) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::string out = fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", fmt::localtime(now), text);
  std::lock_guard lock(mu);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace iw
