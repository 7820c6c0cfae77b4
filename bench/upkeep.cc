// Add-on care against the simulated tablet, through the real program:
//   - the crash finder's own cost per add-on group: /api/diagnose with no
//     add-ons and with GROUPS working ones, the difference per group, less
//     one watched start of AppLoad by itself (/api/start, median of three:
//     xovi's restart of the screen, the tablet's watch with IW_SETTLE=0 and
//     IW_WATCH=2, and the detached start's polling); goal <= 1 s;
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
  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    auto s = program.stream("/api/start");
    starts.push_back(since(t));
    if (s.lines.empty() || s.lines.back() != "DONE") {
      std::fprintf(stderr, "start did not finish:\n%s", s.text().c_str());
      return 1;
    }
  }
  const double perGroup = (with - none) / groups, start = median(starts);
  std::printf(
      "crash finder: %.2f s with no add-ons, %.2f s with %d; per group %.2f s, of which one watched "
      "start %.2f s: own cost %.2f s per group (goal <= 1 s)\n",
      none, with, groups, perGroup, start, perGroup - start);

  // Updates: the program's route against the same commands by hand over OpenSSH.
  const std::string byHand =
      "export PATH=\"$PATH:/home/root/.vellum/bin\"; cd /home/root; "
      "timeout 40 vellum update </dev/null >/dev/null 2>&1 && echo ONLINE; vellum upgrade --simulate "
      "</dev/null 2>&1";
  // OpenSSH over a multiplexed connection, as the program keeps its own open.
  const std::string sshCmd = std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state);
  const std::string control = sim.state + "/bench-ssh.ctl";
  if (shell(sshCmd + " -o ControlMaster=yes -o ControlPath=" + q(control) +
            " -o ControlPersist=yes -f -N >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "could not open OpenSSH's master connection\n");
    return 1;
  }
  std::vector<double> route, fresh, muxed;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto a = program.call("/api/updates");
    route.push_back(since(t));
    if (a.value("ok", false) != true || a.value("online", false) != true) {
      std::fprintf(stderr, "updates failed: %s\n", a.dump().c_str());
      return 1;
    }
    std::string out;
    t = Clock::now();
    sim.ssh(byHand, &out);
    fresh.push_back(since(t));
    t = Clock::now();
    shell(sshCmd + " -o ControlPath=" + q(control) + " -- " + q(byHand) + " 2>/dev/null", &out);
    muxed.push_back(since(t));
    if (out.find("ONLINE") == std::string::npos) {
      std::fprintf(stderr, "the commands by hand failed: %s\n", out.c_str());
      return 1;
    }
  }
  shell(sshCmd + " -o ControlPath=" + q(control) + " -O exit >/dev/null 2>&1");
  const double r = median(route), f = median(fresh), m = median(muxed);
  std::printf(
      "updates: /api/updates median %.0f ms; the same commands with OpenSSH's client: %.0f ms over a "
      "multiplexed "
      "connection (ratio %.2f, goal <= 2), %.0f ms with a new connection each (ratio %.2f)\n",
      r * 1000, m * 1000, r / m, f * 1000, r / f);
  return 0;
}
