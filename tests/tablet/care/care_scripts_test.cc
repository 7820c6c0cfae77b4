// The step scripts' own decisions, run in this process through the step
// runner against a simulated tablet prepared for each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "care/detachstart.h"
#include "care/runner.h"
#include "care/steps.h"
#include "core/settings.h"
#include "sim_fixture.h"

namespace iw::test {
namespace {

// Runs single care steps in the test's own process against one simulated tablet shared by the
// suite. SetUp points the global settings at the simulator and logs in, runOne collects the lines
// a step streams, and the tests judge the step by those lines and by the tablet's files and
// processes afterwards. Since the tablet is shared, each test resets it with the fresh command
// before preparing its own state. The last test goes below the step runner and launches two
// scripts directly, to see how the second one ends the first.
class CareScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimOptions o;
    o.env = {"IW_SETTLE=0", "IW_WATCH=2"};
    sim_ = new SimTablet(o);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error;
    settings().sysroot = sim_->sysroot;
    // The login is kept between tests, so a connection is made only when the current one is for
    // another address.
    if (tablet::currentLogin().addr != sim_->addr) {
      ASSERT_TRUE(tablet::connect(sim_->addr, sim_->password));
    }
  }
  // The settings are global to the process, so the simulator's path must not stay behind for other
  // tests.
  void TearDown() override { settings().sysroot.clear(); }

  // The stream of one step.
  static std::vector<std::string> runOne(const care::step& s) {
    std::vector<std::string> lines;
    std::vector<care::step> list = {s};
    // Each line arrives as a view that owns no text, so it is copied into the list.
    care::runSteps(
        Context{}, [&](std::string_view l) { lines.emplace_back(l); }, list);
    return lines;
  }
  static SimTablet* sim_;
};
SimTablet* CareScripts::sim_ = nullptr;

// One row of the table: prepare sets up the tablet, step is then called to get the step to run,
// and the stream is checked against expect and absent by whole lines. ok says whether the stream
// must end in DONE, and after, when given, looks at what the step left on the tablet.
struct ScriptCase {
  const char* name;
  std::function<void(SimTablet&)> prepare;  // from a fresh tablet
  const care::step& (*step)();
  std::vector<std::string> expect;  // lines the stream must hold
  std::vector<std::string> absent;  // lines it must not hold
  bool ok;
  std::function<bool(SimTablet&)> after = nullptr;  // the tablet's state afterwards
};

void write(SimTablet& s, const std::string& rel, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(s.home + "/" + rel).parent_path());
  std::ofstream(s.home + "/" + rel) << text;
}

TEST_F(CareScripts, StepDecisions) {
  const std::string prepared = "LOG|Prepared for software 3.22.0.5.";
  const std::string skipping = "LOG|Vellum is not installed; skipping.";
  const ScriptCase cases[] = {
      {"prepare rebuilds for another version",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("marker", "os", "3.21.0.1");
       },
       care::prepareStep,
       {prepared},
       {},
       true},
      {"prepare rebuilds without a version record",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("marker", "os", "-");
       },
       care::prepareStep,
       {prepared},
       {},
       true},
      {"prepare leaves a matching table alone",
       [](SimTablet& s) { s.ctl("appload"); },
       care::prepareStep,
       {"LOG|Already prepared for software 3.22.0.5."},
       {prepared},
       true},
      {"start does not rebuild without a version record",
       [](SimTablet& s) {
         // This is the same tablet as in the second prepare case with the opposite result: without
         // a version record prepare rebuilds, while start uses the table as it is.
         s.ctl("appload");
         s.ctl("marker", "os", "-");
       },
       care::startStep,
       {"LOG|AppLoad is running."},
       {"LOG|Preparing the tablet's interface for software 3.22.0.5 (a few minutes)..."},
       true},
      {"start rebuilds a table made for another version",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("marker", "os", "3.21.0.1");
       },
       care::startStep,
       {"LOG|Preparing the tablet's interface for software 3.22.0.5 (a few minutes)...",
        "LOG|AppLoad is running."},
       {},
       true},
      {"match without Vellum", [](SimTablet&) {}, care::matchStep, {skipping}, {}, true},
      {"triple-press without Vellum", [](SimTablet&) {}, care::tripletapStep, {skipping}, {}, true},
      {"takeover without a forced AppLoad",
       [](SimTablet&) {},
       care::takeoverStep,
       {"LOG|AppLoad is managed by Vellum."},
       {},
       true},
      {"takeover of a forced AppLoad without Vellum",
       [](SimTablet& s) { s.ctl("marker", "forced"); },
       care::takeoverStep,
       {skipping},
       {},
       true},
      {"files puts set-aside files back even without Vellum",
       [](SimTablet& s) { s.ctl("marker", "held", "kept"); },
       care::filesStep,
       {"LOG|Putting back add-on files set aside during an earlier check...", skipping},
       {},
       true,
       [](SimTablet& s) {
         // The file must be back and the held folder gone, although the step also logs that it
         // skips for lack of Vellum.
         return std::filesystem::exists(s.home + "/xovi/extensions.d/kept.so") &&
                !std::filesystem::exists(s.home + "/xovi/.inkwren-held");
       }},
      {"files restores a missing core file through Vellum",
       [](SimTablet& s) {
         s.ctl("appload");
         std::filesystem::remove(s.home + "/xovi/start");
       },
       care::filesStep,
       {"LOG|Missing: start. Reinstalling them...", "LOG|AppLoad's files are back."},
       {},
       true,
       [](SimTablet& s) { return std::filesystem::exists(s.home + "/xovi/start"); }},
      {"files without AppLoad's packages fails",
       [](SimTablet& s) {
         s.ctl("vellum");
         // Vellum and an xovi.so file are there, but AppLoad's packages were never installed, so
         // the step has nothing to reinstall from and must fail.
         write(s, "xovi/xovi.so", "");
       },
       care::filesStep,
       {"LOG|AppLoad's packages aren't installed."},
       {},
       false},
      {"restart leaves an AppLoad that is off alone",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("screen", "stock");
       },
       care::restartStep,
       {"LOG|AppLoad is off right now; the update is used the next time it starts."},
       {"LOG|Checking the screen starts cleanly..."},
       true},
      {"restart restarts an AppLoad that is on",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("screen", "xovi");
       },
       care::restartStep,
       {"LOG|AppLoad is running."},
       {},
       true},
      {"prepare brings the normal screen back when the rebuild fails",
       [](SimTablet& s) {
         s.ctl("appload");
         s.ctl("screen", "xovi");
         s.ctl("marker", "os", "3.21.0.1");
         // The screen runs with xovi and the table is out of date, so prepare has to rebuild, and
         // the rebuild is made to fail. The step must then fail as well, yet leave the normal
         // screen running.
         s.ctl("hashtab", "fail");
       },
       care::prepareStep,
       {"LOG|Bringing the tablet's normal screen back..."},
       {prepared},
       false,
       [](SimTablet& s) {
         std::string out;
         // grep -c prints 0 but exits with an error when nothing matches, so the printed count is
         // compared and not the exit status. If xochitl isn't running, pidof fails, nothing is
         // printed and the check fails.
         s.ssh("p=$(pidof xochitl) && grep -c xovi /proc/$p/maps", &out);
         return out == "0\n";
       }},
      {"stock without xovi fails",
       [](SimTablet&) {},
       care::stockStep,
       {"LOG|xovi stock script not found"},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a case would start from the packages, markers and screen the previous one
    // left.
    ASSERT_EQ(sim_->ctl("fresh"), 0);
    c.prepare(*sim_);
    auto lines = runOne(c.step());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    for (const auto& e : c.expect) EXPECT_TRUE(has(e)) << e << "\n" << all;
    for (const auto& a : c.absent) EXPECT_FALSE(has(a)) << a << "\n" << all;
    // The last line decides: DONE for a step that succeeded, another line for one that failed.
    EXPECT_EQ(lines.back() == "DONE", c.ok) << all;
    if (c.after) {
      EXPECT_TRUE(c.after(*sim_));
    }
  }
}

// A new launch ends the earlier runner's process group with TERM and gives it
// up to two seconds to finish before KILL, in whatever shell /bin/sh is
// (BusyBox ash's `kill -s 0 -- -PGID` always fails, which skipped the grace).
TEST_F(CareScripts, ALaunchGivesTheEarlierRunnerItsGraceBeforeKill) {
  ASSERT_EQ(sim_->ctl("fresh"), 0);
  // The scripts' /home/root is this folder on the computer, so a file they write there can be
  // checked directly.
  const std::string grace = sim_->home + "/grace";
  // A file left from an earlier run would make the test pass without any grace period.
  std::filesystem::remove(grace);
  auto same = [](std::string_view t) { return std::string(t); };
  // On TERM the script needs about half a second before it writes its file, well within the two
  // seconds, while an immediate KILL would leave no file. The loop sleeps in short pieces because
  // a shell runs its trap only once the current command has ended.
  const std::string busy =
      "trap 'sleep 0.5; echo done >/home/root/grace; exit 0' TERM\n"
      "echo ready >/home/root/xovi/.busy\n"
      "while :; do sleep 0.1; done\n";
  std::filesystem::create_directories(sim_->home + "/xovi");
  auto first = tablet::run(Context{}, care::launchScript(busy, same, "r1"));
  ASSERT_TRUE(first.status) << first.output;
  std::string out;
  // The script writes "ready" after setting its trap, so a launch made after this point meets a
  // runner that handles TERM. The 200 tries, 50 ms apart, allow at least ten seconds.
  for (int i = 0; i < 200 && out != "ready\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim_->ssh("cat /home/root/xovi/.busy 2>/dev/null && cat /home/root/xovi/.inkwren-start.pid >/dev/null",
              &out);
  }
  ASSERT_EQ(out, "ready\n");
  auto second = tablet::run(Context{}, care::launchScript("true\n", same, "r2"));
  ASSERT_TRUE(second.status) << second.output;
  // the second launch returns only once the earlier group has ended
  EXPECT_TRUE(std::filesystem::exists(grace)) << "the earlier runner was killed without its grace period";
  std::filesystem::remove(grace);
}

}  // namespace
}  // namespace iw::test
