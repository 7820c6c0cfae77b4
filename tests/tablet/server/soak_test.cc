// A page-like client in a loop (connect, status, start, stock, repair)
// against the simulated tablet on Dropbear while the link is dropped and
// frozen at random moments. Every answer must be whole: a stream ends with
// DONE or a failed step's text, a call with ok or an error text. Afterwards
// the program holds as many threads and descriptors as before, the tablet
// runs no command of ours, and the memory stayed level.
//
// INKWREN_SOAK_SECONDS sets the length of the loop (CI runs a short one);
// INKWREN_SOAK_SEED repeats the faults of an earlier run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "program_fixture.h"

namespace iw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// What the program holds: threads, descriptors, resident memory (KiB).
struct Holdings {
  long threads = 0, fds = 0, rssKiB = 0;
};

Holdings holdingsOf(pid_t pid) {
  Holdings h;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::end(it); it.increment(ec))
    ++h.threads;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++h.fds;
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) h.rssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
  return h;
}

// The children of a process.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

class Soak : public CareTest {
 protected:
  // The tablet side: Dropbear's connections (one process each) and the
  // commands they run.
  std::pair<std::size_t, std::size_t> tabletCounts() {
    pid_t server = std::atoi(slurp(sim->state + "/dropbear.pid").c_str());
    std::size_t commands = 0;
    auto links = childrenOf(server);
    for (pid_t l : links) commands += childrenOf(l).size();
    return {links.size(), commands};
  }

  // Lets the program come to rest: extra connections close once unused for
  // 30 s (at the next session), idle request threads end after 10 s.
  Holdings settle() {
    std::this_thread::sleep_for(31s);
    auto a = program->call("/api/status");
    EXPECT_EQ(a.value("ok", false), true) << a.dump();
    std::this_thread::sleep_for(12s);
    return holdingsOf(program->pid());
  }

  // Records an answer that is not whole; a whole one's error text is counted.
  void judgeCall(const std::string& what, const nlohmann::json& a) {
    if (a.value("ok", false) == true) return ++outcomes[what + ": ok"], void();
    auto err = a.value("error", std::string());
    if (err.empty()) return ADD_FAILURE() << what << " answered without an error text: " << a.dump();
    ++outcomes[what + ": " + err];
  }
  void judgeStream(const std::string& what, const Program::Stream& s) {
    const std::string last = s.lines.empty() ? "" : s.lines.back();
    if (last == "DONE") return ++outcomes[what + ": DONE"], void();
    auto fail = last.find("|fail|");
    if (!last.starts_with("STEP|") || fail == std::string::npos || fail + 6 == last.size())
      return ADD_FAILURE() << what << " ended without DONE or an error text:\n" << s.text();
    ++outcomes[what + ": " + last.substr(fail + 6)];
  }

  std::map<std::string, int> outcomes;
};

TEST_F(Soak, APageLikeClientRidesOutDropsAndFreezes) {
  const auto seconds = envNumber("INKWREN_SOAK_SECONDS", 180);
  const auto seed = static_cast<unsigned>(envNumber("INKWREN_SOAK_SEED", std::random_device{}()));
  std::cout << "[ soak     ] " << seconds << " s, seed " << seed << "\n";
  SimOptions o;
  o.server = "dropbear";
  launch({"IW_SETTLE=0", "IW_WATCH=2"}, true, o);
  ASSERT_FALSE(HasFatalFailure());  // no tablet or no program: nothing to soak

  auto cycle = [&] {
    judgeCall("connect",
              program->call("/api/connect",
                            {{"host", sim->addr}, {"password", sim->password}, {"remember", false}}, 90));
    judgeCall("status", program->call("/api/status"));
    judgeStream("start", program->stream("/api/start"));
    judgeStream("stock", program->stream("/api/stock"));
    judgeStream("repair", program->stream("/api/repair"));
  };
  cycle();  // the first connections, threads and buffers are made here
  ASSERT_FALSE(HasFailure());
  const auto before = settle();
  const auto tabletBefore = tabletCounts();

  std::atomic<bool> over{false};
  std::map<std::string, int> faults;
  std::thread faulting([&] {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (!over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(500, 6000)));
      if (over) break;
      switch (pick(0, 2)) {
        case 0:
          ++faults["drop"];
          sim->ctl("drop");
          break;
        case 1:
        case 2: {
          const char* kind = pick(0, 1) ? "freeze-links" : "freeze";
          ++faults[kind];
          sim->ctl(kind);
          std::this_thread::sleep_for(std::chrono::milliseconds(pick(500, 9000)));
          sim->ctl("thaw");
          break;
        }
      }
    }
  });
  int cycles = 0;
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ++cycles) cycle();
  over = true;
  faulting.join();
  sim->ctl("thaw");

  const auto after = settle();
  const auto tabletAfter = tabletCounts();
  std::cout << "[ figures  ] " << cycles << " cycles; faults:";
  for (const auto& [k, n] : faults) std::cout << " " << k << " " << n;
  std::cout << "\n[ figures  ] threads " << before.threads << " -> " << after.threads << ", descriptors "
            << before.fds << " -> " << after.fds << ", resident " << before.rssKiB << " -> " << after.rssKiB
            << " KiB; tablet connections " << tabletBefore.first << " -> " << tabletAfter.first
            << ", commands " << tabletBefore.second << " -> " << tabletAfter.second << "\n";
  for (const auto& [k, n] : outcomes) std::cout << "[ outcome  ] " << n << " x " << k << "\n";

  EXPECT_GT(cycles, 1);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(tabletAfter, tabletBefore);
  // Level, not exact: the allocator keeps some of what a busy moment used.
  EXPECT_LE(after.rssKiB, before.rssKiB + 8 * 1024);
  EXPECT_TRUE(program->call("/api/status").value("ok", false));
}

}  // namespace
}  // namespace iw::test
