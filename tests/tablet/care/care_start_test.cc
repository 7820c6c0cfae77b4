// Starting and switching off AppLoad through the program's stream routes:
// clean starts, crash loops, a tablet that restarts or drops the link while
// a start is watched, a step that runs out of time, a page that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "care/detachstart.h"
#include "care/steps.h"
#include "program_fixture.h"

namespace iw::test {
namespace {

using namespace std::chrono_literals;

const std::string kDropped = "LOG|(The connection to the tablet dropped; waiting for it to come back...)";

class CareStart : public CareTest {
 protected:
  bool exists(const std::string& rel) const { return std::filesystem::exists(sim->home + "/" + rel); }
  // How many of this tablet's fetches hang (the stand-in of a wget that
  // never answers sleeps for a day).
  int hangingFetches() const {
    std::string out;
    sim->ssh(
        "n=0; me=$(readlink /proc/self/ns/mnt); for p in /proc/[0-9]*; do "
        "[ \"$(readlink $p/ns/mnt 2>/dev/null)\" = \"$me\" ] || continue; "
        "case \"$(tr '\\0' ' ' <$p/cmdline 2>/dev/null)\" in 'sleep 86400 ') n=$((n+1));; esac; done; echo "
        "$n",
        &out);
    return out.empty() ? -1 : std::stoi(out);
  }
  // Waits until the detached start is watching the screen.
  bool watching() const {
    return eventually([&] {
      return slurp(sim->home + "/xovi/.inkwren-start.log").find("Checking the screen starts cleanly...") !=
             std::string::npos;
    });
  }
};

// The tablet's own waits (5 s settle, 24 s watch), unchanged.
TEST_F(CareStart, StartWithTheRealWaitsThenSwitchOff) {
  launch({});
  auto s = program->stream("/api/start");
  ASSERT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_EQ(s.lines[1], "STEP|0|run|" + care::startStep().label);
  EXPECT_TRUE(s.has("LOG|Checking the screen starts cleanly...")) << s.text();
  EXPECT_EQ(s.lines[s.lines.size() - 3], "LOG|AppLoad is running.");
  EXPECT_EQ(s.lines[s.lines.size() - 2], "STEP|0|ok|" + care::startStep().label);
  EXPECT_TRUE(appLoadRunning());
  EXPECT_FALSE(exists("xovi/.inkwren-trial"));
  EXPECT_NE(slurp(sim->home + "/xovi/.inkwren-start.log").find("RESULT|exit0"), std::string::npos);

  auto off = program->stream("/api/stock");
  EXPECT_EQ(off.lines, (std::vector<std::string>{"LOG|Inkwren Installer 0.13.13",
                                                 "STEP|0|run|" + care::stockStep().label, "LOG|stopped",
                                                 "STEP|0|ok|" + care::stockStep().label, "DONE"}));
  EXPECT_FALSE(appLoadRunning());
}

// The screen restarts often enough during the watch that systemd would
// restart the tablet; the watch keeps it from doing so and switches back.
TEST_F(CareStart, CrashLoopNamesThePatchFileAndSwitchesBack) {
  launch({"IW_SETTLE=2", "IW_WATCH=8"});
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd", "crash"), 0);
  std::string boot, after;
  ASSERT_EQ(sim->ssh("cat /proc/sys/kernel/random/boot_id", &boot), 0);
  auto s = program->stream("/api/start");
  ASSERT_EQ(sim->ssh("cat /proc/sys/kernel/random/boot_id", &after), 0);
  EXPECT_EQ(after, boot) << "the tablet restarted";
  EXPECT_TRUE(s.hasPrefix("LOG|CRASHLOOP: the screen restarted ")) << s.text();
  EXPECT_TRUE(s.hasPrefix("LOG|  log: ")) << s.text();
  int q = s.indexOf("QMDCRASH|foo.qmd|foo");
  ASSERT_GT(q, 0) << s.text();
  EXPECT_EQ(s.lines[q - 1], "LOG|QMDCRASH|foo.qmd|foo");
  auto n = s.lines.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(s.lines[n - 3], "LOG|The start script stopped with an error (3).");
  EXPECT_EQ(s.lines[n - 2], "CRASH|");
  EXPECT_EQ(s.lines[n - 1], "STEP|0|fail|" + std::string(care::kCrashMessage));
  EXPECT_FALSE(appLoadRunning());
  EXPECT_FALSE(exists("xovi/.inkwren-trial"));
}

TEST_F(CareStart, CrashLoopWithoutPatchFileStillEndsWithCrash) {
  launch({"IW_SETTLE=0", "IW_WATCH=4"});
  ASSERT_EQ(sim->ctl("addon", "bar", "so", "crash"), 0);
  auto s = program->stream("/api/start");
  EXPECT_TRUE(s.hasPrefix("LOG|  log: ")) << s.text();
  EXPECT_FALSE(s.hasPrefix("QMDCRASH|")) << s.text();
  EXPECT_TRUE(s.has("CRASH|")) << s.text();
  EXPECT_EQ(s.lines.back(), "STEP|0|fail|" + std::string(care::kCrashMessage));
  EXPECT_FALSE(appLoadRunning());
}

TEST_F(CareStart, TabletRestartDuringTheWatchReportsThePreviousBoot) {
  launch({"IW_SETTLE=0", "IW_WATCH=60"});
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd", "crash"), 0);
  auto pending = std::async(std::launch::async, [&] { return program->stream("/api/start"); });
  ASSERT_TRUE(watching());
  // the screen has crashed at least once in this boot's journal
  ASSERT_TRUE(
      eventually([&] { return shell("grep -qs 'required by' " + q(sim->state) + "/journal/*.log") == 0; }));
  ASSERT_EQ(sim->ctl("restart", "2"), 0);
  auto s = pending.get();
  int restarted = s.indexOf("LOG|The tablet restarted during the check.");
  ASSERT_GT(restarted, 0) << s.text();
  EXPECT_EQ(s.lines[restarted + 1],
            "LOG|CRASHLOOP: the tablet restarted itself while AppLoad was starting. It is back on its normal "
            "screen.");
  EXPECT_TRUE(s.hasPrefix("LOG|  log: ")) << s.text();
  EXPECT_TRUE(s.has("QMDCRASH|foo.qmd|foo")) << s.text();
  auto n = s.lines.size();
  EXPECT_EQ(s.lines[n - 3], "LOG|" + std::string(care::kCrashMessage));
  EXPECT_EQ(s.lines[n - 2], "CRASH|");
  EXPECT_EQ(s.lines[n - 1], "STEP|0|fail|" + std::string(care::kCrashMessage));
  EXPECT_FALSE(exists("xovi/.inkwren-trial"));
}

// Right after a software update a restart may come back on the other
// partition: the report names the software the tablet is on now.
TEST_F(CareStart, RestartThatComesBackOnTheOtherVersionSaysWhichOne) {
  launch({"IW_SETTLE=0", "IW_WATCH=60"});
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd", "crash"), 0);
  ASSERT_EQ(sim->ctl("os", "rollback"), 0);
  auto pending = std::async(std::launch::async, [&] { return program->stream("/api/start"); });
  ASSERT_TRUE(watching());
  ASSERT_EQ(sim->ctl("restart", "2"), 0);
  auto s = pending.get();
  EXPECT_TRUE(
      s.has("LOG|The tablet came back on software 3.22.0.2, its other version: AppLoad was starting on "
            "software 3.22.0.5."))
      << s.text();
  EXPECT_EQ(s.lines.back(), "STEP|0|fail|" + std::string(care::kCrashMessage));
  EXPECT_EQ(program->call("/api/status")["status"]["os"], "3.22.0.2");
}

TEST_F(CareStart, LinkDropDuringTheWatchIsRiddenOut) {
  launch({"IW_SETTLE=0", "IW_WATCH=2"});
  // The start script holds just before its verdict (its last clean-up), so
  // the drop falls inside the watch however slowly the machine runs.
  ASSERT_EQ(sim->ctl("pause", "rm", "inkwren-trial"), 0);
  const auto paused = std::filesystem::path(sim->state) / "paused";
  std::atomic<bool> sawDrop{false};
  auto pending = std::async(std::launch::async, [&] {
    return program->stream("/api/start", [&](const std::string& line) {
      if (line == kDropped) sawDrop = true;
      return true;
    });
  });
  struct Release {
    std::filesystem::path file;
    ~Release() { std::filesystem::remove(file); }
  } release{paused};
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(paused); }));
  // Refused as well as dropped, so that polls fail (a short drop is bridged
  // by the link's own reconnect) until the program has said so.
  ASSERT_EQ(sim->ctl("refuse"), 0);
  ASSERT_EQ(sim->ctl("drop"), 0);
  ASSERT_TRUE(eventually([&] { return sawDrop.load(); }));
  ASSERT_EQ(sim->ctl("accept"), 0);
  std::filesystem::remove(paused);
  auto s = pending.get();
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_EQ(std::count(s.lines.begin(), s.lines.end(), kDropped), 1) << s.text();
  EXPECT_LT(s.indexOf(kDropped), s.indexOf("LOG|AppLoad is running.")) << s.text();
  EXPECT_TRUE(appLoadRunning());
}

TEST_F(CareStart, StepThatRunsOutOfTimeFailsWithItsHint) {
  launch({"IW_SETTLE=0", "IW_WATCH=4"});
  sim->ctl("offline", "hang");  // the online check's fetch never answers
  auto started = std::chrono::steady_clock::now();
  auto s = program->stream("/api/repair");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_GE(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[s.lines.size() - 2], "LOG|The tablet took too long to respond.");
  EXPECT_EQ(s.lines.back(), "STEP|0|fail|" + care::onlineStep().hint);
  EXPECT_GE(took, 29s);
  // the step's fetch does not outlive it on the tablet
  EXPECT_TRUE(eventually([&] { return hangingFetches() == 0; })) << hangingFetches();
}

TEST_F(CareStart, APageGoneMidStepEndsTheStepsCommandsOnTheTablet) {
  launch({"IW_SETTLE=0", "IW_WATCH=4"});
  sim->ctl("offline", "hang");
  bool hung = false;
  auto s = program->stream("/api/repair", [&](const std::string& line) {
    if (!line.starts_with("STEP|0|run|")) return true;
    hung = eventually([&] { return hangingFetches() == 1; });
    return false;  // the page goes away while the fetch hangs
  });
  ASSERT_TRUE(hung) << s.text();
  EXPECT_TRUE(eventually([&] { return hangingFetches() == 0; })) << hangingFetches();
  // a retry runs alone and goes through
  sim->ctl("online");
  auto again = program->stream("/api/repair");
  EXPECT_EQ(again.lines.back(), "DONE") << again.text();
}

TEST_F(CareStart, ASecondStartEndsTheFirstRunnerAndAloneDecides) {
  launch({"IW_SETTLE=0", "IW_WATCH=8"});
  auto first = std::async(std::launch::async, [&] { return program->stream("/api/start"); });
  ASSERT_TRUE(watching());
  auto second = program->stream("/api/start");
  auto earlier = first.get();
  // the earlier watch gives way instead of reading the newer start's log
  EXPECT_TRUE(
      earlier.has("LOG|AppLoad was started again meanwhile, so this check gave way to the newer start."))
      << earlier.text();
  EXPECT_FALSE(earlier.has("DONE")) << earlier.text();
  // the newer start saw no crash loop: nothing restarted the screen under it
  EXPECT_EQ(second.lines.back(), "DONE") << second.text();
  EXPECT_FALSE(second.has("CRASH|")) << second.text();
  EXPECT_EQ(std::count(second.lines.begin(), second.lines.end(), "LOG|AppLoad is running."), 1)
      << second.text();
  EXPECT_TRUE(appLoadRunning());
  auto status = program->call("/api/status").dump();
  EXPECT_NE(status.find("\"running\":true"), std::string::npos) << status;
}

TEST_F(CareStart, PageGoneMidStepStartsNoFurtherStep) {
  launch({"IW_SETTLE=0", "IW_WATCH=4"}, false);
  sim->ctl("slow", "4");  // the online check would pass after 4 s
  auto s =
      program->stream("/api/setup", [](const std::string& line) { return !line.starts_with("STEP|0|run|"); });
  EXPECT_TRUE(s.lines.back().starts_with("STEP|0|run|")) << s.text();
  sim->ctl("slow", "0");
  // Had the step outlived the page, the online check would have passed and
  // the next step installed Vellum by now.
  std::this_thread::sleep_for(12s);
  EXPECT_FALSE(exists(".vellum/bin/vellum"));
  EXPECT_FALSE(exists("bootstrap.sh"));
  auto answer = program->call("/api/status").dump();
  EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
}

}  // namespace
}  // namespace iw::test
