// Backup and restore of every app against OpenSSH's own client, side by side
// in one run on one simulated tablet:
//   - backup: GET /api/backup into a file against
//     `ssh tablet 'cd DIR && tar -czf - .' > file` (throughput ratio, goal >= 0.95);
//   - restore: POST /api/restore of that file (curl -F) against
//     `ssh tablet 'tar -xzf - -C DIR2' < file` (time ratio), on loopback
//     (goal <= 1.3) and again with both going through a relay that carries
//     35 MB/s each way, about what USB 2.0 gives (goal <= 1.1);
//   - the program's peak resident memory (VmHWM) over both (goal <= 64 MiB),
//     and again after the restore of a gzip bomb (10 MiB that unpack to
//     10 GiB of zeros), which the free-space check refuses.
// Apps are half random bytes, half text, in files of 4 MiB.
//
// usage: build/bench/backup_restore [MiB] [ROUNDS]   (defaults: 200, 3; 2048 for the memory goal)
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup_tar.h"
#include "program_fixture.h"
#include "relay.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace iw::test;
namespace fs = std::filesystem;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The seconds a command takes; its standard output goes to `out`, else
// nowhere. A failure is reported with the command's error output.
double timed(const std::string& cmd, const std::string& out = "/dev/null") {
  char tmpl[] = "/tmp/iw-bench-err.XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd >= 0) ::close(fd);
  auto t = Clock::now();
  int rc = shell(cmd + " > " + q(out) + " 2> " + q(tmpl));
  double s = since(t);
  if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n%s\n", rc, cmd.c_str(), slurp(tmpl).c_str());
  ::unlink(tmpl);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  SimTablet sim;
  if (!sim.ok()) {
    std::fprintf(stderr, "%s\n", sim.error.c_str());
    return 1;
  }
  Program program({{"INKWREN_SYSROOT", sim.sysroot}});
  if (!program.ok() || !program.connect(sim)) {
    std::fprintf(stderr, "program: %s\n%s\n", program.error.c_str(), program.log().c_str());
    return 1;
  }
  const fs::path apps = fs::path(sim.home) / "xovi/exthome/appload";
  std::mt19937_64 gen(7);
  std::string chunk(4u << 20, '\0');
  for (std::size_t i = 0; i < mib / 4; ++i) {
    for (std::size_t j = 0; j < chunk.size() / 2; j += 8) {
      auto v = gen();
      std::memcpy(&chunk[j], &v, 8);
    }
    for (std::size_t j = chunk.size() / 2; j < chunk.size(); ++j) chunk[j] = "apps and settings\n"[j % 18];
    auto dir = apps / ("app" + std::to_string(i % 20));
    fs::create_directories(dir);
    std::ofstream(dir / ("part" + std::to_string(i)), std::ios::binary) << chunk;
  }
  char tmpl[] = "/tmp/iw-bench-backup.XXXXXX";
  fs::path work = ::mkdtemp(tmpl);
  const std::string ours = (work / "ours.tar.gz").string(), peer = (work / "peer.tar.gz").string();
  const std::string url = "http://127.0.0.1:" + std::to_string(program.port());
  const std::string ssh = std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) + " -- ";

  std::vector<double> backOurs, backPeer, restOurs, restPeer;
  for (int r = 0; r < rounds; ++r) {
    backOurs.push_back(timed("curl -sSf -o " + q(ours) + " " + q(url + "/api/backup?t=" + program.token)));
    backPeer.push_back(timed(ssh + q("cd /home/root/xovi/exthome/appload && tar -czf - ."), peer));
  }
  const double size = static_cast<double>(fs::file_size(ours)) / 1048576.0;
  for (int r = 0; r < rounds; ++r) {
    const std::string answer = (work / "answer.json").string();
    restOurs.push_back(timed("curl -sSf -H " + q("X-Inkwren: " + program.token) + " -F " +
                                 q("file=@" + ours) + " " + q(url + "/api/restore"),
                             answer));
    if (slurp(answer).find("\"ok\":true") == std::string::npos)
      std::fprintf(stderr, "restore answered: %s\n", slurp(answer).c_str());
    shell(ssh + q("rm -rf /home/root/peer-restore && mkdir /home/root/peer-restore"));
    restPeer.push_back(timed(ssh + q("tar -xzf - -C /home/root/peer-restore") + " < " + q(peer)));
  }
  // The same through the relay at USB 2.0 speed: the program reconnected
  // through it, OpenSSH's client pointed at it.
  Relay relay(sim.port, 35e6);
  std::vector<double> slowOurs, slowPeer;
  const std::string slowSsh = "SSH_ASKPASS=" + q(sim.state + "/askpass") +
                              " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh -o StrictHostKeyChecking=no "
                              "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no "
                              "-o NumberOfPasswordPrompts=1 -p " +
                              std::to_string(relay.port()) + " root@127.0.0.1 ";
  auto viaRelay = program.call("/api/connect", {{"host", "127.0.0.1:" + std::to_string(relay.port())},
                                                {"password", sim.password},
                                                {"remember", false}});
  if (viaRelay.value("ok", false) != true)
    std::fprintf(stderr, "connect through the relay: %s\n", viaRelay.dump().c_str());
  for (int r = 0; r < rounds; ++r) {
    const std::string answer = (work / "answer.json").string();
    slowOurs.push_back(timed("curl -sSf -H " + q("X-Inkwren: " + program.token) + " -F " +
                                 q("file=@" + ours) + " " + q(url + "/api/restore"),
                             answer));
    if (slurp(answer).find("\"ok\":true") == std::string::npos)
      std::fprintf(stderr, "restore answered: %s\n", slurp(answer).c_str());
    shell(ssh + q("rm -rf /home/root/peer-restore && mkdir /home/root/peer-restore"));
    slowPeer.push_back(timed(slowSsh + q("tar -xzf - -C /home/root/peer-restore") + " < " + q(peer)));
  }
  shell(ssh + q("rm -rf /home/root/peer-restore"));
  const long peak = peakKiB(program.pid());

  // The bomb, with 4 GiB free on the tablet.
  const std::string bombFile = (work / "bomb.tar.gz").string();
  std::ofstream(bombFile, std::ios::binary) << gzipBomb(10);
  const double bombMiB = static_cast<double>(fs::file_size(bombFile)) / 1048576.0;
  sim.ctl("space", std::to_string(4 << 20));
  std::string bombAnswer;
  auto bombStart = Clock::now();
  shell("curl -s -H " + q("X-Inkwren: " + program.token) + " -F " + q("file=@" + bombFile) + " " +
            q(url + "/api/restore"),
        &bombAnswer);
  const double bombTime = since(bombStart);
  const long bombPeak = peakKiB(program.pid());
  sim.ctl("space", "-");
  std::error_code ec;
  fs::remove_all(work, ec);

  const double bo = median(backOurs), bp = median(backPeer), ro = median(restOurs), rp = median(restPeer);
  std::printf("apps: %zu MiB, backup file %.1f MiB, %d rounds (medians)\n", mib, size, rounds);
  std::printf(
      "backup   ours %.2f s (%.1f MiB/s)  peer %.2f s (%.1f MiB/s)  throughput ratio %.2f (goal >= 0.95)\n",
      bo, size / bo, bp, size / bp, bp / bo);
  const double so = median(slowOurs), sp = median(slowPeer);
  std::printf("restore  ours %.2f s  peer %.2f s  time ratio %.2f (goal <= 1.3)\n", ro, rp, ro / rp);
  std::printf("restore at 35 MB/s  ours %.2f s  peer %.2f s  time ratio %.2f (goal <= 1.1)\n", so, sp,
              so / sp);
  std::printf("program peak resident memory %.1f MiB (goal <= 64)\n", peak / 1024.0);
  std::printf("gzip bomb %.1f MiB (10 GiB of zeros): answered in %.1f s: %s\n", bombMiB, bombTime,
              bombAnswer.c_str());
  std::printf("program peak resident memory after the bomb %.1f MiB (goal <= 64)\n", bombPeak / 1024.0);
  std::string check = program.log();
  std::size_t asIs = 0;
  for (auto at = check.find("goes as it is"); at != std::string::npos;
       at = check.find("goes as it is", at + 1))
    ++asIs;
  std::printf("restores that sent the backup as it is (the tablet's own form): %zu of %d\n", asIs,
              2 * rounds);
  if (check.find("restore failed") != std::string::npos) std::printf("restore failed:\n%s\n", check.c_str());
  return 0;
}
