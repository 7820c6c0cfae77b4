// The tablet link's bulk throughput, for the Windows build under Wine
// (bench/windows_link.sh runs it side by side with OpenSSH's client):
//   link_probe HOST:PORT MIB FILE
// with the tablet's password in IW_PROBE_PASSWORD. Connects as the program
// does, then three times sends MIB MiB to `cat > /dev/null` and reads FILE
// (MIB MiB on the tablet) back with `cat`. Prints the best time of each
// direction ("in SECONDS", "out SECONDS") and the cipher the link agreed on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("IW_PROBE_PASSWORD");
  if (argc != 4 || !password) {
    std::fprintf(stderr, "usage: IW_PROBE_PASSWORD=... link_probe HOST:PORT MIB FILE\n");
    return 2;
  }
  const long long bytes = std::atoll(argv[2]) << 20;
  const std::string file = argv[3];
  if (auto st = iw::tablet::connect(argv[1], password); !st) {
    std::fprintf(stderr, "connect: %s\n", st.error().text.c_str());
    return 1;
  }
  auto link = iw::tablet::current();
  std::printf("cipher %s\n", link ? (*link)->cipher().c_str() : "?");

  // A MiB of bytes that do not repeat within a packet: nothing on the way can shrink them.
  std::vector<char> block(1 << 20);
  unsigned x = 2463534242u;
  for (auto& c : block) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  double in = 1e9, out = 1e9;
  for (int round = 0; round < 3; ++round) {
    long long sent = 0;
    auto t = Clock::now();
    auto r = iw::tablet::run(
        iw::Context::background(), "cat > /dev/null",
        [&](char* buf, std::size_t cap) -> iw::Result<std::size_t> {
          std::size_t n = static_cast<std::size_t>(std::min<long long>(
              {static_cast<long long>(cap), static_cast<long long>(block.size()), bytes - sent}));
          std::memcpy(buf, block.data(), n);
          sent += static_cast<long long>(n);
          return n;
        });
    if (!r.status) {
      std::fprintf(stderr, "in: %s\n", r.status.error().text.c_str());
      return 1;
    }
    in = std::min(in, since(t));
    long long got = 0;
    t = Clock::now();
    auto st = iw::tablet::exec(iw::Context::background(), "cat " + iw::tablet::shq(file), nullptr,
                               [&](std::string_view c) -> iw::Status {
                                 got += static_cast<long long>(c.size());
                                 return {};
                               });
    if (!st || got != bytes) {
      std::fprintf(stderr, "out: %s (%lld of %lld bytes)\n", st ? "short" : st.error().text.c_str(), got,
                   bytes);
      return 1;
    }
    out = std::min(out, since(t));
  }
  std::printf("in %.3f\nout %.3f\n", in, out);
  std::fflush(stdout);
  // Ends as the program does: without destroying the link under its running I/O thread.
  std::_Exit(0);
}
