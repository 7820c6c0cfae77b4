// /api/os and /api/report against the same tablet scripts run by hand over
// OpenSSH's multiplexed client, side by side in one run on one simulated
// tablet: what the program adds to the time the tablet spends. For /api/os
// the hand-run side is the partition script, the refresh of Vellum's lists
// and Vellum's answer for each version, one after another as the program
// runs them.
//
// usage: build/bench/versions_tools [ROUNDS]   (default 5; goal: ratio <= 1.1)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings.h"
#include "program_fixture.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

// Times two routes of the program and the same tablet scripts run by hand, then compares their
// medians. One untimed call to /api/os comes first, because its answer names the versions the
// hand-run scripts ask about. The hand-run side needs the askpass helper written and then a master
// connection opened, so that its timed runs share one login. Each round measures both sides of
// both routes in turn, and the two ratios decide the exit status.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a span cannot come out negative.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a program with no input and its output discarded; returns its exit status.
int spawnQuiet(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Standard error is left alone, so complaints from ssh still reach the terminal.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The pointers lead into args and envs, which must both stay unchanged until posix_spawnp has
  // returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  // A program ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; an even count gives
// the upper middle value, so 10, 20, 30, 40 gives 30.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace iw::test;
  // At least one round, since atoi turns text that is no number into 0 and median needs a value.
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);

  SimTablet sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "simulated tablet: %s\n", sim.error.c_str());
    return 1;
  }
  sim.ctl("appload");
  Home home;
  Program program({{"INKWREN_SYSROOT", sim.sysroot}, {"HOME", home.dir().string()}, {"DISPLAY", ""}}, 10s);
  if (program.port() == 0 || !program.connect(sim)) {
    std::fprintf(stderr, "program did not start or connect:\n%s\n", program.log().c_str());
    return 1;
  }
  auto first = program.call("/api/os");
  if (first.value("ok", false) != true) {
    std::fprintf(stderr, "/api/os failed: %s\n", first.dump().c_str());
    return 1;
  }

  // The same scripts as the program sends them.
  iw::settings().sysroot = sim.sysroot;
  std::vector<std::string> osScripts = {iw::tablet::withSysroot(iw::tablet::script("versions", "os-info")),
                                        iw::tablet::script("versions", "os-refresh")};
  // One script per entry in parts, so two parts make four scripts in all.
  for (const auto& part : first["info"]["parts"]) {
    std::string v = part["version"];
    osScripts.push_back(iw::tablet::script("versions", "os-appload", {{"v", v}}));
  }
  const std::string report = iw::tablet::tabletScript(iw::tablet::script("tools", "report"));

  const std::vector<std::string> sshEnv = {"SSH_ASKPASS=" + sim.state + "/askpass",
                                           "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"};
  // Must come before the first ssh run below, which gets its password through this helper.
  sim.ssh("true");  // writes the askpass helper
  const std::string control = sim.state + "/cm";
  auto ssh = [&](std::vector<std::string> extra, const std::string& cmd) {
    std::vector<std::string> a = {"ssh",
                                  "-o",
                                  "StrictHostKeyChecking=no",
                                  "-o",
                                  "UserKnownHostsFile=/dev/null",
                                  "-o",
                                  "LogLevel=ERROR",
                                  "-o",
                                  "PubkeyAuthentication=no",
                                  "-p",
                                  std::to_string(sim.port)};
    // Options have to stand before the host, as ssh takes what follows it as the remote command.
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("root@127.0.0.1");
    // With -N or -O exit there is no remote command, so an empty one adds no argument.
    if (!cmd.empty()) a.push_back(cmd);
    return a;
  };
  // With -f, ssh goes to the background only after logging in, so a status of 0 here means that
  // the master is ready.
  if (spawnQuiet(ssh({"-o", "ControlMaster=yes", "-o", "ControlPath=" + control, "-o", "ControlPersist=yes",
                      "-f", "-N"},
                     ""),
                 sshEnv) != 0) {
    std::fprintf(stderr, "could not start the OpenSSH master connection\n");
    return 1;
  }
  // The time includes starting one ssh client per script, but no new login.
  auto byHand = [&](const std::vector<std::string>& scripts) {
    auto t = Clock::now();
    for (const auto& s : scripts) spawnQuiet(ssh({"-o", "ControlPath=" + control}, s), sshEnv);
    return since(t);
  };
  auto viaProgram = [&](const std::string& path) {
    auto t = Clock::now();
    auto a = program.call(path, nlohmann::json::object(), 120);
    if (a.value("ok", false) != true) std::fprintf(stderr, "%s failed: %s\n", path.c_str(), a.dump().c_str());
    return since(t);
  };

  std::vector<double> osOurs, osTheirs, repOurs, repTheirs;
  // Alternating the two sides within a round lets a change in the machine's load fall on both.
  for (int i = 0; i < rounds; ++i) {
    osOurs.push_back(viaProgram("/api/os"));
    osTheirs.push_back(byHand(osScripts));
    repOurs.push_back(viaProgram("/api/report"));
    repTheirs.push_back(byHand({report}));
  }
  // ControlPersist=yes would otherwise keep the master running after this process ends.
  spawnQuiet(ssh({"-o", "ControlPath=" + control, "-O", "exit"}, ""), sshEnv);

  double a = median(osOurs), b = median(osTheirs), c = median(repOurs), d = median(repTheirs);
  std::printf(
      "/api/os %.1f ms, the same %zu scripts over ssh ControlMaster %.1f ms, ratio %.2f (goal <= 1.1)\n",
      a * 1000, osScripts.size(), b * 1000, a / b);
  std::printf(
      "/api/report %.1f ms, the report script over ssh ControlMaster %.1f ms, ratio %.2f (goal <= 1.1)\n",
      c * 1000, d * 1000, c / d);
  std::printf("(medians of %d alternating rounds)\n", rounds);
  // Both ratios must hold: 108 ms against 100 ms passes at 1.08, but 60 ms against 50 ms is 1.2
  // and makes the status 2. Status 1 is kept for a setup that failed.
  return a / b <= 1.1 && c / d <= 1.1 ? 0 : 2;
}
