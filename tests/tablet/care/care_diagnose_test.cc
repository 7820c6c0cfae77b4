// The crashing add-on finder through /api/diagnose against the simulated
// tablet: grouping, test order, removal of culprits (packages through Vellum,
// loose files aside), AppLoad itself crashing, a trial that fails, and a link
// cut or a tablet restart in the middle of a run, after which no add-on file
// is lost and a repair puts back every file still held.
#include <gtest/gtest.h>

#include <future>

#include "care/steps.h"
#include "program_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Plants healthy and crashing add-ons on a simulated tablet, runs /api/diagnose, and compares the
// streamed lines with the files left behind. An add-on file can be in place under xovi, held under
// xovi/.inkwren-held, set aside in inkwren-disabled, or gone with its package; the tests read
// these places directly in the simulator's home folder. To interfere at an exact moment, a test
// makes the tablet pause in a chosen command, waits on a second thread for the paused file,
// changes something, and deletes that file so the tablet goes on.
const std::vector<std::string> kQuick = {"IW_SETTLE=0", "IW_WATCH=2"};

class CareDiagnose : public CareTest {
 protected:
  bool exists(const std::string& rel) const { return fs::exists(sim->home + "/" + rel); }
  // Matches a whole P: line of the package database, so "multi" is not found in "P:multi-extra".
  // The newline put in front lets a record on the very first line match too.
  bool isInstalled(const std::string& name) const {
    return ("\n" + slurp(sim->home + "/.vellum/lib/apk/db/installed")).find("\nP:" + name + "\n") !=
           std::string::npos;
  }
  std::vector<std::string> problems() {
    auto st = program->call("/api/status");
    std::vector<std::string> out;
    // An answer without a problems entry reads as null here and gives an empty list.
    for (const auto& p : st["status"]["problems"]) out.push_back(p.get<std::string>());
    return out;
  }
  // Applies a fault once the tablet holds at its pause point.
  std::future<void> cutWhenPaused(const std::string& fault) {
    // This needs its own thread because the test's thread is busy reading the stream. The fault
    // comes before the paused file is removed; the other way round, the command could finish
    // before the cut. If the pause is never reached within 120 seconds, no fault is applied.
    return std::async(std::launch::async, [this, fault] {
      const auto paused = fs::path(sim->state) / "paused";
      if (!eventually([&] { return fs::exists(paused); }, std::chrono::seconds(120))) return;
      sim->ctl(fault, fault == "restart" ? "1" : "");
      fs::remove(paused);
    });
  }
};

const std::string kUnfinished = "A check of your add-ons didn't finish.";

TEST_F(CareDiagnose, NoAddOns) {
  launch(kQuick);
  auto s = program->stream("/api/diagnose");
  // The check below steps back two lines from the end, so a short stream has to stop the test
  // here.
  ASSERT_GE(s.lines.size(), 4u) << s.text();
  EXPECT_TRUE(s.has("STEP|1|ok|No add-ons to test")) << s.text();
  // Nothing was judged, so no culprit line.
  EXPECT_EQ(std::vector<std::string>(s.lines.end() - 2, s.lines.end()),
            (std::vector<std::string>{"STEP|2|ok|AppLoad runs on its own", "DONE"}))
      << s.text();
  EXPECT_TRUE(appLoadRunning());
}

// Byte order puts Loose.qmd first, since capital L (76) is less than g (103) and m (109); then
// come good and multi. The healthy add-on between two culprits shows that the run goes on after a
// removal and keeps what works.
TEST_F(CareDiagnose, RemovesEachCulpritInByteOrder) {
  launch(kQuick);
  ASSERT_EQ(sim->ctl("addon", "multi", "qmd,rcc,so", "crash"), 0);
  ASSERT_EQ(sim->ctl("addon", "good", "so"), 0);
  ASSERT_EQ(sim->ctl("loose", "exthome/qt-resource-rebuilder/Loose.qmd", "crash"), 0);
  ASSERT_EQ(sim->ctl("screen", "xovi"), 0);

  auto s = program->stream("/api/diagnose");
  const std::vector<std::string> steps = {
      "STEP|1|ok|Found 3 add-ons to test", "STEP|2|ok|AppLoad runs on its own",
      "STEP|3|run|Testing Loose.qmd",      "STEP|3|fail-ok|Loose.qmd crashes the screen, so it was removed",
      "STEP|4|run|Testing good",           "STEP|4|ok|good works",
      "STEP|5|run|Testing multi",          "STEP|5|fail-ok|multi crashes the screen, so it was removed",
      "STEP|6|run|Starting AppLoad",       "STEP|6|ok|AppLoad is running",
      "CULPRITS|Loose.qmd,multi",          "DONE"};
  // Holds the furthest position matched so far. Each expected line must come after it, while other
  // lines may stand between them; starting at -1 lets the first one match at index 0.
  int at = -1;
  for (const auto& l : steps) {
    int i = s.indexOf(l);
    EXPECT_GT(i, at) << l << "\n" << s.text();
    at = std::max(at, i);
  }
  EXPECT_EQ(s.lines.back(), "DONE");
  // The package's three files were one group, removed by Vellum; the loose file went aside.
  EXPECT_FALSE(isInstalled("multi"));
  for (const char* f : {"extensions.d/multi.so", "exthome/qt-resource-rebuilder/multi.qmd",
                        "exthome/qt-resource-rebuilder/multi.rcc", "exthome/qt-resource-rebuilder/Loose.qmd"})
    EXPECT_FALSE(exists(std::string("xovi/") + f)) << f;
  EXPECT_EQ(slurp(sim->home + "/inkwren-disabled/Loose.qmd"),
            "loose exthome/qt-resource-rebuilder/Loose.qmd\n");
  EXPECT_TRUE(exists("xovi/extensions.d/good.so"));
  EXPECT_TRUE(exists("xovi/extensions.d/appload.so"));
  EXPECT_FALSE(exists("xovi/.inkwren-held"));
  EXPECT_TRUE(appLoadRunning());
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// Forty add-on files: the script that moves them all aside is longer than the
// tablet's Dropbear takes on a command line (9,000 bytes).
TEST_F(CareDiagnose, FortyAddOnFilesGoAsideAndComeBack) {
  launch(kQuick);
  std::vector<std::string> files;
  // The numbers 10 to 22 give 13 packages of three files each, 39 files; the loose one makes 40.
  // Packages count as one add-on each, hence the 14 expected below.
  for (int i = 10; i < 23; ++i) {
    const std::string name = "an-add-on-with-a-rather-long-name-" + std::to_string(i);
    ASSERT_EQ(sim->ctl("addon", name, "qmd,rcc,so"), 0);
    for (const char* f : {"exthome/qt-resource-rebuilder/%.qmd", "exthome/qt-resource-rebuilder/%.rcc",
                          "extensions.d/%.so"}) {
      // The % stands for the package name and is replaced to get the file's real path.
      std::string path = f;
      files.push_back(path.replace(path.find('%'), 1, name));
    }
  }
  const std::string loose = "a-loose-file-that-crashes-the-screen.qmd";
  ASSERT_EQ(sim->ctl("loose", "exthome/qt-resource-rebuilder/" + loose, "crash"), 0);
  ASSERT_EQ(sim->ctl("screen", "xovi"), 0);

  auto s = program->stream("/api/diagnose");
  EXPECT_TRUE(s.has("STEP|1|ok|Found 14 add-ons to test")) << s.text();
  EXPECT_TRUE(s.has("CULPRITS|" + loose)) << s.text();
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
  for (const auto& f : files) EXPECT_TRUE(exists("xovi/" + f)) << f;
  EXPECT_TRUE(exists("inkwren-disabled/" + loose));
  EXPECT_FALSE(exists("xovi/.inkwren-held"));
  EXPECT_TRUE(appLoadRunning());
}

TEST_F(CareDiagnose, AppLoadItselfCrashingPutsEverythingBack) {
  launch(kQuick);
  ASSERT_EQ(sim->ctl("addon", "good", "so,qmd"), 0);
  // The crashing file takes the path of AppLoad's own library, so the screen still crashes with
  // the other add-ons aside. No add-on can be blamed then, and the run has to end at step 2 with
  // good's files back in place.
  ASSERT_EQ(sim->ctl("loose", "extensions.d/appload.so", "crash"), 0);
  auto s = program->stream("/api/diagnose");
  EXPECT_EQ(s.lines.back(),
            "STEP|2|fail|AppLoad itself doesn't run on this tablet software yet, even with every add-on set "
            "aside. Switch back to the previous software version (Software versions), or wait for an AppLoad "
            "update.")
      << s.text();
  EXPECT_TRUE(exists("xovi/extensions.d/good.so"));
  EXPECT_TRUE(exists("xovi/exthome/qt-resource-rebuilder/good.qmd"));
  EXPECT_FALSE(exists("xovi/.inkwren-held"));
  EXPECT_FALSE(appLoadRunning());
}

TEST_F(CareDiagnose, ATrialThatFailsWithoutACrashLeavesTheRestHeldUntilARepair) {
  launch(kQuick);
  ASSERT_EQ(sim->ctl("addon", "one", "so"), 0);
  ASSERT_EQ(sim->ctl("addon", "two", "so"), 0);
  std::future<void> breakStart;
  auto s = program->stream("/api/diagnose", [&](const std::string& line) {
    // The pause is set at this line and not before the run, so that it catches the mv that brings
    // one.so back and not the one that set it aside.
    if (line == "STEP|2|run|Starting AppLoad on its own") {
      // Hold the tablet as group "one" comes back, and take xovi's start script away meanwhile.
      sim->ctl("pause", "mv", "one.so");
      breakStart = std::async(std::launch::async, [this] {
        const auto paused = fs::path(sim->state) / "paused";
        if (!eventually([&] { return fs::exists(paused); })) return;
        // The script stays on disk but loses its execute permission, and the step then reports it
        // as not found.
        fs::permissions(sim->home + "/xovi/start", fs::perms::owner_read);
        fs::remove(paused);
      });
    }
    return true;
  });
  // Calling get() on a future that was never set is undefined, and an unset one also means the
  // step 2 line never came.
  ASSERT_TRUE(breakStart.valid());
  breakStart.get();
  EXPECT_TRUE(s.has("LOG|xovi start script not found")) << s.text();
  EXPECT_EQ(s.lines.back(), "STEP|3|fail|" + care::startStep().hint) << s.text();
  // The failure came after one.so was put back and before two.so had its turn, so the first stays
  // in place and the second stays held.
  EXPECT_TRUE(exists("xovi/extensions.d/one.so"));
  EXPECT_TRUE(exists("xovi/.inkwren-held/extensions.d/two.so"));
  auto p = problems();
  EXPECT_NE(std::find(p.begin(), p.end(), kUnfinished), p.end()) << json(p).dump();
}

// Where a run is cut, and how.
struct Cut {
  const char* name;
  const char* fault;      // drop or restart
  const char* pauseCmd;   // the tablet holds in this command ... (empty: cut on a line)
  const char* pauseText;  // ... when its arguments hold this text
  const char* onLine;     // else cut once this line has come after "Testing a-crash"
};

class CareDiagnoseCut : public CareDiagnose, public ::testing::WithParamInterface<Cut> {};

TEST_P(CareDiagnoseCut, NothingIsLostAndARepairPutsHeldFilesBack) {
  const Cut& c = GetParam();
  launch(kQuick);
  ASSERT_EQ(sim->ctl("addon", "a-crash", "so,qmd", "crash"), 0);
  ASSERT_EQ(sim->ctl("addon", "b-good", "so"), 0);
  ASSERT_EQ(sim->ctl("loose", "exthome/qt-resource-rebuilder/c-loose.qmd"), 0);
  // Each add-on file with the package that owns it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"extensions.d/a-crash.so", "a-crash"},
      {"exthome/qt-resource-rebuilder/a-crash.qmd", "a-crash"},
      {"extensions.d/b-good.so", "b-good"},
      {"exthome/qt-resource-rebuilder/c-loose.qmd", ""}};

  std::future<void> cut;
  // Both the pause and its watcher must be ready before the stream starts, because the stream call
  // returns only when the run is over.
  if (*c.pauseCmd) {
    ASSERT_EQ(sim->ctl("pause", c.pauseCmd, c.pauseText), 0);
    cut = cutWhenPaused(c.fault);
  }
  bool testing = false, cutDone = false;
  auto s = program->stream("/api/diagnose", [&](const std::string& line) {
    if (line == "STEP|3|run|Testing a-crash") testing = true;
    // The flag skips the same line if it comes earlier, from AppLoad's trial on its own, and
    // cutDone keeps the fault from being applied again on later trials.
    if (!*c.pauseCmd && testing && !cutDone && line == c.onLine) {
      cutDone = true;
      sim->ctl(c.fault, std::string(c.fault) == "restart" ? "1" : "");
    }
    return true;
  });
  if (cut.valid()) cut.get();
  // If the awaited line never came, the run was not cut and the checks below would prove nothing.
  ASSERT_TRUE(*c.pauseCmd || cutDone) << s.text();
  ASSERT_TRUE(eventually([&] { return program->connect(*sim); })) << s.text();

  // Each file is in place, held, aside, or went with its package as a culprit.
  auto nothingLost = [&](bool repaired) {
    for (const auto& [f, pkg] : files) {
      const bool removed = !pkg.empty() && s.has("LOG|" + pkg + " makes the screen crash. Removing it.");
      const bool there = exists("xovi/" + f);
      const bool held = exists("xovi/.inkwren-held/" + f);
      const bool aside = exists("inkwren-disabled/" + fs::path(f).filename().string());
      EXPECT_TRUE(there || held || aside || removed) << c.name << ": " << f << " is lost\n" << s.text();
      if (repaired) {
        EXPECT_FALSE(held) << c.name << ": " << f;
      }
    }
  };
  nothingLost(false);
  // A run can still reach DONE despite the fault. It then needs no repair, but the checks after
  // this block apply to it all the same: no held folder and no lost file.
  if (s.lines.back() != "DONE") {
    auto p = problems();
    EXPECT_NE(std::find(p.begin(), p.end(), kUnfinished), p.end()) << c.name << ": " << json(p).dump();
    auto r = program->stream("/api/repair");
    EXPECT_TRUE(r.has("LOG|Putting back add-on files set aside during an earlier check...")) << r.text();
  }
  EXPECT_FALSE(exists("xovi/.inkwren-held")) << c.name;
  nothingLost(true);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CareDiagnoseCut,
    ::testing::Values(Cut{"drop while setting aside", "drop", "mv", "b-good.so", ""},
                      Cut{"restart while setting aside", "restart", "mv", "b-good.so", ""},
                      Cut{"drop during a trial", "drop", "", "", "LOG|Checking the screen starts cleanly..."},
                      Cut{"restart during a trial", "restart", "", "",
                          "LOG|Checking the screen starts cleanly..."},
                      Cut{"drop while removing a culprit", "drop", "vellum", "del", ""},
                      Cut{"restart while removing a culprit", "restart", "vellum", "del", ""}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names, so "drop during a
      // trial" becomes "drop_during_a_trial".
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace iw::test
