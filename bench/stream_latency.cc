// How long a line printed by a tablet script takes to reach the HTTP client
// of its stream: the simulated tablet's xovi stock script prints its own
// clock reading on each line, and /api/stock relays them; each line's
// arrival time minus the time it holds is its latency (same machine, same
// clock). Prints the percentiles.
//
// usage: build/bench/stream_latency [LINES] [GAP-MS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "program_fixture.h"

int main(int argc, char** argv) {
  using namespace iw::test;
  const int lines = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int gapMs = argc > 2 ? std::atoi(argv[2]) : 5;

  SimTablet sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "simulated tablet: %s\n", sim.error.c_str());
    return 1;
  }
  sim.ctl("appload");
  {
    std::ofstream stock(sim.home + "/xovi/stock");
    stock << "#!/bin/sh\ni=0\nwhile [ $i -lt " << lines << " ]; do\n  echo \"T $(date +%s%N)\"\n"
          << "  sleep " << gapMs / 1000.0 << "\n  i=$((i + 1))\ndone\n";
  }
  Home home;
  Program program({{"INKWREN_SYSROOT", sim.sysroot}, {"HOME", home.dir().string()}, {"DISPLAY", ""}}, 10s);
  if (program.port() == 0 || !program.connect(sim)) {
    std::fprintf(stderr, "program did not start or connect:\n%s\n", program.log().c_str());
    return 1;
  }

  std::vector<double> ms;
  ms.reserve(lines);
  auto s = program.stream("/api/stock", [&](const std::string& line) {
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (line.starts_with("LOG|T ")) ms.push_back((now - std::atoll(line.c_str() + 6)) / 1e6);
    return true;
  });
  if (s.lines.empty() || s.lines.back() != "DONE" || ms.empty()) {
    std::fprintf(stderr, "stream did not finish:\n%s\n", s.text().c_str());
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  std::printf("lines %zu, gap %d ms: latency p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", ms.size(),
              gapMs, pct(0.50), pct(0.90), pct(0.99), ms.back());
  return pct(0.99) <= 10.0 ? 0 : 2;
}
