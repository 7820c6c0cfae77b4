// The tablet link against OpenSSH's own client, side by side in one run on
// one simulated tablet:
//   - per-command cost: run("true") on the open connection against
//     `ssh -o ControlPath=<master> host true` over a multiplexed connection;
//   - 1 GiB in: run("cat > /dev/null") fed from a file against
//     `ssh host 'cat > /dev/null' < file`;
//   - 1 GiB out: exec("cat file") into a discarding sink against
//     `ssh host 'cat file' > /dev/null`;
//   - the peak resident memory of this process while 1 GiB streams in.
//
// usage: build/bench/tablet_link [COMMANDS] [MiB]   (defaults: 200, 1024)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "tablet/tablet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using iw::test::SimTablet;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a program with its standard input and output bound to files; returns its exit status.
int spawn(const std::vector<std::string>& args, const char* in = "/dev/null", const char* out = "/dev/null",
          const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY, 0);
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
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// CPU seconds (user + system) this process has used so far.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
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
  double ours = 0, theirs = 0;
  for (int round = 0; round < 4; ++round) {
    auto t = Clock::now();
    for (int i = 0; i < commands / 4; ++i) {
      auto r = iw::tablet::run(iw::Context::background(), "true");
      if (!r.status) {
        std::fprintf(stderr, "run: %s\n", r.status.error().text.c_str());
        return 1;
      }
    }
    ours += since(t);
    t = Clock::now();
    for (int i = 0; i < commands / 4; ++i) spawn(viaMaster, "/dev/null", "/dev/null", sshEnv);
    theirs += since(t);
  }
  int n = commands / 4 * 4;
  std::printf(
      "per command: run(\"true\") %.2f ms, ssh over ControlMaster %.2f ms, ratio %.2f (goal <= 0.5)\n",
      ours / n * 1000, theirs / n * 1000, ours / theirs);
  spawn(ssh({"-o", "ControlPath=" + control, "-O", "exit"}, ""), "/dev/null", "/dev/null", sshEnv);

  // A file of `mib` MiB, as the input on this side and the output on the tablet's.
  const std::string file = sim.home + "/big";
  if (spawn({"sh", "-c", "head -c " + std::to_string(bytes) + " /dev/urandom > '" + file + "'"}) != 0)
    return 1;
  const double gib = static_cast<double>(bytes) / (1 << 20);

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

  double inOurs = 1e9, inTheirs = 1e9, outOurs = 1e9, outTheirs = 1e9, cpuIn = 1e9, cpuOut = 1e9;
  long peak = 0;
  for (int round = 0; round < 3; ++round) {  // best of three: the machine is shared
    // reset the peak resident size to the current one, then stream in
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    double c0 = cpuSeconds();
    inOurs = std::min(inOurs, runIn());
    cpuIn = std::min(cpuIn, cpuSeconds() - c0);
    peak = std::max(peak, statusKiB("VmHWM:"));
    inTheirs = std::min(inTheirs, sshIn());
    c0 = cpuSeconds();
    outOurs = std::min(outOurs, execOut());
    cpuOut = std::min(cpuOut, cpuSeconds() - c0);
    outTheirs = std::min(outTheirs, sshOut());
  }
  std::printf("in  (%ld MiB): run %.0f MiB/s, ssh %.0f MiB/s, ratio %.2f (goal >= 0.9)\n", mib, gib / inOurs,
              gib / inTheirs, inTheirs / inOurs);
  std::printf("out (%ld MiB): exec %.0f MiB/s, ssh %.0f MiB/s, ratio %.2f (goal >= 0.9)\n", mib,
              gib / outOurs, gib / outTheirs, outTheirs / outOurs);
  std::printf("CPU of this process per GiB: %.2f s in, %.2f s out\n", cpuIn / gib * 1024,
              cpuOut / gib * 1024);
  std::printf("peak resident memory while streaming in: %.1f MiB (goal <= 32)\n", peak / 1024.0);
  std::remove(file.c_str());
  return 0;
}
