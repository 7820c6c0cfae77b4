// Add-on care against the simulated tablet, through the real program:
//   - the crash finder's own cost per add-on group: /api/diagnose with no
//     add-ons and with GROUPS working ones, the difference per group, less
//     the tablet's watch (IW_SETTLE=0, IW_WATCH=2 on the tablet); goal <= 1 s;
//   - /api/updates on a tablet whose index is up to date, against the same
//     Vellum commands run by hand with OpenSSH's client (median of RUNS
//     each); goal: at most twice the time.
//
// usage: build/bench/upkeep [GROUPS] [RUNS]   (defaults: 4, 9; needs root)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace iw::test;

constexpr double kWatch = 2.0;  // IW_WATCH on the tablet, seconds

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds one /api/diagnose takes; exits when it does not finish.
double diagnoseOnce(Program& program) {
  auto t = Clock::now();
  auto s = program.stream("/api/diagnose");
  double secs = since(t);
  if (s.lines.empty() || s.lines.back() != "DONE") {
    std::fprintf(stderr, "diagnose did not finish:\n%s", s.text().c_str());
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = argc > 1 ? std::atoi(argv[1]) : 4;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  SimOptions o;
  o.env = {"IW_SETTLE=0", "IW_WATCH=2"};
  SimTablet sim(o);
  if (!sim.ok()) {
    std::fprintf(stderr, "%s\n", sim.error.c_str());
    return 1;
  }
  if (sim.ctl("appload") != 0) return 1;
  Home home;
  Program program({{"INKWREN_SYSROOT", sim.sysroot}, {"HOME", home.dir().string()}, {"DISPLAY", ""}});
  if (!program.ok() || !program.connect(sim)) {
    std::fprintf(stderr, "program: %s\n", program.log().c_str());
    return 1;
  }

  // Crash finder.
  const double none = diagnoseOnce(program);
  for (int i = 0; i < groups; ++i) {
    if (sim.ctl("addon", "bench" + std::to_string(i), "so") != 0) return 1;
  }
  const double with = diagnoseOnce(program);
  const double perGroup = (with - none) / groups;
  std::printf(
      "crash finder: %.2f s with no add-ons, %.2f s with %d; per group %.2f s, of which the tablet's "
      "watch %.1f s: own cost %.2f s per group (goal <= 1 s)\n",
      none, with, groups, perGroup, kWatch, perGroup - kWatch);

  // Updates: the program's route against the same commands by hand over OpenSSH.
  const std::string byHand =
      "export PATH=\"$PATH:/home/root/.vellum/bin\"; cd /home/root; "
      "timeout 40 vellum update </dev/null >/dev/null 2>&1 && echo ONLINE; vellum upgrade --simulate "
      "</dev/null 2>&1";
  std::vector<double> route, ssh;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto a = program.call("/api/updates");
    route.push_back(since(t));
    if (a.value("ok", false) != true) {
      std::fprintf(stderr, "updates failed: %s\n", a.dump().c_str());
      return 1;
    }
    t = Clock::now();
    std::string out;
    sim.ssh(byHand, &out);
    ssh.push_back(since(t));
  }
  const double r = median(route), h = median(ssh);
  std::printf(
      "updates: /api/updates median %.0f ms, by hand over OpenSSH (new connection each) median %.0f ms: "
      "ratio %.2f (goal <= 2)\n",
      r * 1000, h * 1000, r / h);
  return 0;
}
