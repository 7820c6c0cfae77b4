// The tablet link against OpenSSH's own client, side by side in one run on
// one simulated tablet (INKWREN_SIM_SERVER=dropbear for the tablet's own
// server):
//   - per-command cost: run("true") on the open connection against
//     `ssh -o ControlPath=<master> host true` over a multiplexed connection;
//   - a burst of 20 commands at once: 20 run("true") side by side against
//     20 `ssh host true` started together (each its own connection, as
//     Dropbear runs one command per connection); first on a fresh link, then
//     with the link's extra connections already dialled;
//   - MiB in: run("cat > /dev/null") fed from a file against
//     `ssh host 'cat > /dev/null' < file`;
//   - MiB out: exec("cat file") into a discarding sink against
//     `ssh host 'cat file' > /dev/null`;
//   - the peak resident memory of this process while the file streams in.
// Each ratio is ours against theirs from rounds that alternate between the
// two, so that the machine's load falls on both alike; the spread is the
// lowest and highest ratio of single rounds.
//
// usage: build/bench/tablet_link [COMMANDS] [MiB]   (defaults: 200, 1024)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"
#include "tablet/tablet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using iw::test::SimTablet;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Starts a program with its standard input and output bound to files;
// returns its process id, or -1.
// Its standard error stays this process's unless err names a file.
pid_t start(const std::vector<std::string>& args, const char* in = "/dev/null", const char* out = "/dev/null",
            const std::vector<std::string>& env = {}, const char* err = nullptr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY, 0);
  if (err) posix_spawn_file_actions_addopen(&fa, 2, err, O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for a started program; returns its exit status.
int finish(pid_t pid) {
  if (pid < 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs a program to its end; returns its exit status.
int spawn(const std::vector<std::string>& args, const char* in = "/dev/null", const char* out = "/dev/null",
          const std::vector<std::string>& env = {}) {
  return finish(start(args, in, out, env));
}

// The lowest and highest of per-round ratios, as "0.21-0.25".
std::string spread(const std::vector<double>& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f-%.2f", *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
  return buf;
}

// CPU seconds (user + system) used so far by this process, or by its
// children that ended.
double cpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int commands = argc > 1 ? std::atoi(argv[1]) : 200;
  const long mib = argc > 2 ? std::atol(argv[2]) : 1024;
  const long long bytes = mib << 20;

  SimTablet sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "simulated tablet: %s\n", sim.error.c_str());
    return 1;
  }
  if (auto st = iw::tablet::connect(sim.addr, sim.password); !st) {
    std::fprintf(stderr, "connect: %s\n", st.error().text.c_str());
    return 1;
  }
  const std::string askpass = sim.state + "/askpass";
  { std::ofstream(askpass) << "#!/bin/sh\necho '" << sim.password << "'\n"; }
  chmod(askpass.c_str(), 0700);
  const std::vector<std::string> sshEnv = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force",
                                           "DISPLAY=:0"};
  const std::string port = std::to_string(sim.port);
  auto ssh = [&](std::vector<std::string> extra, std::string cmd) {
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
                                  port};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("root@127.0.0.1");
    a.push_back(cmd);
    return a;
  };
  const std::string control = sim.state + "/cm";
  if (spawn(ssh({"-o", "ControlMaster=yes", "-o", "ControlPath=" + control, "-o", "ControlPersist=yes", "-f",
                 "-N"},
                ""),
            "/dev/null", "/dev/null", sshEnv) != 0) {
    std::fprintf(stderr, "could not start the OpenSSH master connection\n");
    return 1;
  }
  auto viaMaster = ssh({"-o", "ControlPath=" + control}, "true");

  // Per-command cost, in alternating rounds.
  constexpr int kRounds = 4;
  double ours = 0, theirs = 0;
  std::vector<double> cmdRatios;
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    for (int i = 0; i < commands / kRounds; ++i) {
      auto r = iw::tablet::run(iw::Context::background(), "true");
      if (!r.status) {
        std::fprintf(stderr, "run: %s\n", r.status.error().text.c_str());
        return 1;
      }
    }
    double o = since(t);
    t = Clock::now();
    for (int i = 0; i < commands / kRounds; ++i) spawn(viaMaster, "/dev/null", "/dev/null", sshEnv);
    double h = since(t);
    ours += o;
    theirs += h;
    cmdRatios.push_back(o / h);
  }
  int n = commands / kRounds * kRounds;
  std::printf(
      "per command (%s): run(\"true\") %.2f ms, ssh over ControlMaster %.2f ms, ratio %.2f, "
      "rounds %s (goal <= 0.3)\n",
      sim.server.c_str(), ours / n * 1000, theirs / n * 1000, ours / theirs, spread(cmdRatios).c_str());
  spawn(ssh({"-o", "ControlPath=" + control, "-O", "exit"}, ""), "/dev/null", "/dev/null", sshEnv);

  // A burst of commands at once: ours on the one link (with the extra
  // connections it dials on a one-command server), theirs as as many ssh
  // runs started together. An ssh run that the server turned away (Dropbear
  // takes five logins at once from one address) is started again, and counted.
  constexpr int kBurst = 20;
  auto burstOurs = [&]() -> double {
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    auto t = Clock::now();
    for (int i = 0; i < kBurst; ++i)
      ts.emplace_back([&] {
        if (!iw::tablet::run(iw::Context::background(), "true").status) ++failed;
      });
    for (auto& th : ts) th.join();
    double s = since(t);
    if (failed) std::fprintf(stderr, "burst: %d of our commands failed\n", failed.load());
    return s;
  };
  int sshRetries = 0;
  auto burstTheirs = [&]() -> double {
    auto cmd = ssh({}, "true");
    std::vector<pid_t> pids;
    auto t = Clock::now();
    // Their complaints about being turned away are counted, not shown.
    for (int i = 0; i < kBurst; ++i)
      pids.push_back(start(cmd, "/dev/null", "/dev/null", sshEnv, "/dev/null"));
    for (auto p : pids) {
      for (int tries = 0; finish(p) != 0 && tries < 10; ++tries) {
        ++sshRetries;
        p = start(cmd, "/dev/null", "/dev/null", sshEnv, "/dev/null");
      }
    }
    return since(t);
  };
  std::vector<double> coldRatios, warmRatios;
  double coldOurs = 0, coldTheirs = 0, warmOurs = 0, warmTheirs = 0;
  for (int round = 0; round < 3; ++round) {
    // A fresh link: every extra connection is dialled within the burst.
    if (auto st = iw::tablet::connect(sim.addr, sim.password); !st) {
      std::fprintf(stderr, "connect: %s\n", st.error().text.c_str());
      return 1;
    }
    double o = burstOurs();
    double h = burstTheirs();
    coldOurs += o;
    coldTheirs += h;
    coldRatios.push_back(o / h);
    // Again on the same link, its extra connections still open.
    o = burstOurs();
    h = burstTheirs();
    warmOurs += o;
    warmTheirs += h;
    warmRatios.push_back(o / h);
  }
  std::printf(
      "burst of %d at once (%s), fresh link: run %.0f ms, %d ssh runs %.0f ms, ratio %.2f, rounds %s\n"
      "burst of %d at once (%s), link warm: run %.0f ms, %d ssh runs %.0f ms, ratio %.2f, rounds %s "
      "(goal <= 0.3)\n"
      "  ssh runs turned away by the server and started again: %d\n",
      kBurst, sim.server.c_str(), coldOurs / 3 * 1000, kBurst, coldTheirs / 3 * 1000, coldOurs / coldTheirs,
      spread(coldRatios).c_str(), kBurst, sim.server.c_str(), warmOurs / 3 * 1000, kBurst,
      warmTheirs / 3 * 1000, warmOurs / warmTheirs, spread(warmRatios).c_str(), sshRetries);

  // A file of `mib` MiB, as the input on this side and the output on the tablet's.
  const std::string file = sim.home + "/big";
  if (spawn({"sh", "-c", "head -c " + std::to_string(bytes) + " /dev/urandom > '" + file + "'"}) != 0)
    return 1;

  auto runIn = [&]() -> double {
    int fd = open(file.c_str(), O_RDONLY);
    auto t = Clock::now();
    auto r = iw::tablet::run(iw::Context::background(), "cat > /dev/null",
                             [fd](char* buf, std::size_t cap) -> iw::Result<std::size_t> {
                               auto k = ::read(fd, buf, cap);
                               if (k < 0) return iw::fail(iw::Error::internal("read failed"));
                               return static_cast<std::size_t>(k);
                             });
    double s = since(t);
    close(fd);
    if (!r.status) std::fprintf(stderr, "run: %s\n", r.status.error().text.c_str());
    return s;
  };
  auto execOut = [&]() -> double {
    long long got = 0;
    auto t = Clock::now();
    auto st = iw::tablet::exec(iw::Context::background(), "cat /home/root/big", nullptr,
                               [&](std::string_view c) -> iw::Status {
                                 got += static_cast<long long>(c.size());
                                 return {};
                               });
    double s = since(t);
    if (!st || got != bytes)
      std::fprintf(stderr, "exec: %s (%lld bytes)\n", st ? "short" : st.error().text.c_str(), got);
    return s;
  };
  auto sshIn = [&]() {
    auto t = Clock::now();
    spawn(ssh({}, "cat > /dev/null"), file.c_str(), "/dev/null", sshEnv);
    return since(t);
  };
  auto sshOut = [&]() {
    auto t = Clock::now();
    spawn(ssh({}, "cat /home/root/big"), "/dev/null", "/dev/null", sshEnv);
    return since(t);
  };

  double inOurs = 1e9, inTheirs = 1e9, outOurs = 1e9, outTheirs = 1e9;
  double cpuIn = 1e9, cpuOut = 1e9, sshCpuIn = 1e9, sshCpuOut = 1e9;
  std::vector<double> inRatios, outRatios;
  long peak = 0;
  for (int round = 0; round < 3; ++round) {  // best of three: the machine is shared
    // reset the peak resident size to the current one, then stream in
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    double c0 = cpuSeconds();
    double o = runIn();
    cpuIn = std::min(cpuIn, cpuSeconds() - c0);
    peak = std::max(peak, statusKiB("VmHWM:"));
    c0 = cpuSeconds(RUSAGE_CHILDREN);
    double h = sshIn();
    sshCpuIn = std::min(sshCpuIn, cpuSeconds(RUSAGE_CHILDREN) - c0);
    inOurs = std::min(inOurs, o);
    inTheirs = std::min(inTheirs, h);
    inRatios.push_back(h / o);
    c0 = cpuSeconds();
    o = execOut();
    cpuOut = std::min(cpuOut, cpuSeconds() - c0);
    c0 = cpuSeconds(RUSAGE_CHILDREN);
    h = sshOut();
    sshCpuOut = std::min(sshCpuOut, cpuSeconds(RUSAGE_CHILDREN) - c0);
    outOurs = std::min(outOurs, o);
    outTheirs = std::min(outTheirs, h);
    outRatios.push_back(h / o);
  }
  const double mibs = static_cast<double>(mib);
  std::printf("in  (%ld MiB, %s): run %.0f MiB/s, ssh %.0f MiB/s, ratio %.2f, rounds %s (goal >= 1.1)\n", mib,
              sim.server.c_str(), mibs / inOurs, mibs / inTheirs, inTheirs / inOurs,
              spread(inRatios).c_str());
  std::printf("out (%ld MiB, %s): exec %.0f MiB/s, ssh %.0f MiB/s, ratio %.2f, rounds %s (goal >= 1.1)\n",
              mib, sim.server.c_str(), mibs / outOurs, mibs / outTheirs, outTheirs / outOurs,
              spread(outRatios).c_str());
  std::printf("CPU per GiB: this process %.2f s in, %.2f s out; ssh %.2f s in, %.2f s out\n",
              cpuIn / mibs * 1024, cpuOut / mibs * 1024, sshCpuIn / mibs * 1024, sshCpuOut / mibs * 1024);
  std::printf("peak resident memory while streaming in: %.1f MiB (goal <= 32)\n", peak / 1024.0);
  std::remove(file.c_str());
  return 0;
}
