// The crash finder: grouping the listed add-on files, the move scripts run by
// a real shell over a scratch folder, and the order of the finder's stream
// for each way a check can go (the tablet's answers scripted).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "care/detachstart.h"
#include "care/diagnose.h"
#include "care/steps.h"
#include "core/settings.h"
#include "tablet/scripts.h"

namespace iw::care {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Pins the crash finder from its parts up to its whole stream. Listing text becomes groups, groups
// become shell scripts that are compared as text and also run, and the finder then works through
// the callbacks that FakeTablet hands out in link(). Those callbacks share the fake's state: trial
// outcomes are used up in order and scripts pile up, so one FakeTablet serves one run. The finder
// tests replace the start attempt altogether, which is why tryStart gets its own test with a
// scripted step runner.
TEST(AddonGroups, GroupsFilesByOwnerAndSortsByName) {
  // Fifteen lines go in and seven survive, making five groups. The file owned by xovi-extensions
  // is dropped, and so are paths with two dots in a row, a deeper subfolder, another folder or
  // shell characters, the G line, and the line that has no owner field at all. An empty owner
  // field is different from a missing one: Loose.qmd is kept.
  const auto groups = parseAddonGroups(
      "F|extensions.d/zeta.so|zeta-1.0.0-r1\n"
      "F|exthome/qt-resource-rebuilder/zeta-a.qmd|zeta-1.0.0-r1\n"
      "  F|exthome/qt-resource-rebuilder/zeta-b.qmd| zeta-1.0.0-r1  \n"
      "F|exthome/qt-resource-rebuilder/Loose.qmd|\n"
      "F|exthome/qt-resource-rebuilder/odd.rcc|not an owner\n"
      "F|extensions.d/core-owned.so|xovi-extensions-0.2.0-r1\n"
      "F|extensions.d/multi-dash.so|multi-dash-pkg-2.1-r10\n"
      "F|extensions.d/../../etc/passwd|evil-1-r1\n"
      "F|extensions.d/a..b.so|\n"
      "F|exthome/appload/app.so|\n"
      "F|extensions.d/sub/deep.so|\n"
      "F|extensions.d/x$(reboot).so|\n"
      "F|extensions.d/extra.so|owner|with bar\n"
      "G|extensions.d/g.so|\n"
      "F|extensions.d/short.so\n");
  // The map sorts its own keys, so the order the parser returned is kept in a separate list.
  std::map<std::string, std::pair<bool, Lines>> got;
  Lines order;
  for (const auto& g : groups) {
    order.push_back(g.name);
    got[g.name] = {g.pkg, g.files};
  }
  // Capitals come before small letters, so Loose.qmd is first. A package gives its name without
  // version and release (multi-dash-pkg-2.1-r10 becomes multi-dash-pkg), while a loose file is
  // named after itself without its folder.
  EXPECT_EQ(order, (Lines{"Loose.qmd", "extra.so", "multi-dash-pkg", "odd.rcc", "zeta"}));
  // The third zeta line has spaces around both the line and the owner, and still joins the same
  // group.
  EXPECT_EQ(got["zeta"],
            (std::pair<bool, Lines>{true,
                                    {"extensions.d/zeta.so", "exthome/qt-resource-rebuilder/zeta-a.qmd",
                                     "exthome/qt-resource-rebuilder/zeta-b.qmd"}}));
  // An owner that is empty or can't be read as a package makes the file loose; it doesn't drop the
  // file.
  EXPECT_FALSE(got["Loose.qmd"].first);
  EXPECT_FALSE(got["odd.rcc"].first);
  EXPECT_FALSE(got["extra.so"].first);  // "owner|with bar" is no name-version-release
  EXPECT_TRUE(got["multi-dash-pkg"].first);
}

// Runs a script with /home/root/xovi moved to a scratch folder; its status.
int runIn(const fs::path& x, std::string script) {
  // The number 15 is the length of "/home/root/xovi". Each search resumes where the last
  // replacement began, so the loop ends only because the scratch path doesn't contain that text
  // itself.
  for (auto at = script.find("/home/root/xovi"); at != std::string::npos;
       at = script.find("/home/root/xovi", at))
    script.replace(at, 15, x.string());
  // The unnamed stream closes at the end of this statement, so the whole script is on disk before
  // the shell reads it.
  std::ofstream(x / "s.sh") << script;
  int st = std::system(("sh " + (x / "s.sh").string() + " 2>/dev/null").c_str());
  // std::system gives a wait status, not an exit code. A shell ended by a signal has no exit code
  // and becomes -1, which can't be mistaken for success.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Gives each test its own scratch folder, laid out like the add-on folder and holding two files.
class MoveScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/iw-move-XXXXXX";
    x_ = ::mkdtemp(tmpl);
    fs::create_directories(x_ / "extensions.d");
    fs::create_directories(x_ / "exthome/qt-resource-rebuilder");
    // The space and the apostrophe are there to break any script that doesn't quote its paths
    // properly.
    for (auto f : {"extensions.d/a b.so", "exthome/qt-resource-rebuilder/it's.qmd"})
      std::ofstream(x_ / f) << f;
  }
  // Also takes away the held folder and the s.sh that runIn leaves behind.
  void TearDown() override { fs::remove_all(x_); }
  // Takes the place of /home/root/xovi in every script that runIn runs.
  fs::path x_;
};

TEST_F(MoveScript, SetsAsideAndBringsBackKeepingPaths) {
  const Lines files = {"extensions.d/a b.so", "exthome/qt-resource-rebuilder/it's.qmd",
                       "extensions.d/vanished.so"};
  // The last listed file is gone: skipped, and the run still succeeds.
  ASSERT_EQ(runIn(x_, moveScript(files, true)), 0);
  // The subfolders are rebuilt under the held folder, which is what lets a file find its way back
  // later.
  EXPECT_TRUE(fs::exists(x_ / ".inkwren-held/extensions.d/a b.so"));
  EXPECT_TRUE(fs::exists(x_ / ".inkwren-held/exthome/qt-resource-rebuilder/it's.qmd"));
  EXPECT_FALSE(fs::exists(x_ / "extensions.d/a b.so"));

  // Brings back one file of the two, as the finder does when it tests one group at a time.
  ASSERT_EQ(runIn(x_, moveScript({files[0]}, false)), 0);
  EXPECT_TRUE(fs::exists(x_ / "extensions.d/a b.so"));
  EXPECT_TRUE(fs::exists(x_ / ".inkwren-held"));  // the patch file is still held
  // The vanished file was never held, so bringing it back has to be skipped without failing the
  // run as well.
  ASSERT_EQ(runIn(x_, moveScript({files[1], files[2]}, false)), 0);
  EXPECT_TRUE(fs::exists(x_ / "exthome/qt-resource-rebuilder/it's.qmd"));
  EXPECT_FALSE(fs::exists(x_ / ".inkwren-held"));  // emptied, so removed
}

TEST_F(MoveScript, AFailingMoveFailsTheRun) {
  // The held folder's place is taken by a file, so nothing can be moved there.
  std::ofstream(x_ / ".inkwren-held") << "in the way";
  // mkdir can't make a folder below a plain file, and "set -e" ends the script there, before mv is
  // reached.
  EXPECT_NE(runIn(x_, moveScript({"extensions.d/a b.so"}, true)), 0);
  // A failed run must leave the add-on where it was.
  EXPECT_TRUE(fs::exists(x_ / "extensions.d/a b.so"));
}

TEST(MoveScriptText, OneLinePerFileInTheFixedForm) {
  // "set -e" ignores a failing test on the left of "&&" but not a failing mv on the right, so a
  // missing file is skipped while a real error stops the run. The closing "true" is needed when
  // the last file is the missing one, or the failed test would become the exit status.
  EXPECT_EQ(moveScript({"extensions.d/x.so"}, true),
            "set -e\nX=/home/root/xovi; H=$X/.inkwren-held\n"
            "mkdir -p \"$(dirname \"$H\"/'extensions.d/x.so')\"; [ -e \"$X\"/'extensions.d/x.so' ] && mv "
            "\"$X\"/'extensions.d/x.so' \"$H\"/'extensions.d/x.so'\ntrue\n");
  // With -depth the inner folders go before the outer ones. rmdir refuses a folder that still
  // holds files, so the held folder lasts until its last file is back, and "true" hides those
  // refusals from the exit status.
  EXPECT_TRUE(
      moveScript({}, false).ends_with("find \"$H\" -depth -type d -exec rmdir {} \\; 2>/dev/null; true\n"));
}

TEST(RemoveGroupScript, PackageThroughVellumLooseFilesAside) {
  // For a package only the name reaches the script; its file list isn't used. Input comes from
  // /dev/null, so a question from vellum would meet the end of input instead of waiting for an
  // answer.
  EXPECT_EQ(
      removeGroupScript({"foo", true, {"extensions.d/foo.so", "exthome/qt-resource-rebuilder/foo.qmd"}}),
      tablet::script(tablet::kFragments, "vellum-preamble") + "vellum del 'foo' </dev/null\n");
  // The loose file lands directly in the disabled folder, without its subfolder, and is kept there
  // instead of being deleted.
  EXPECT_EQ(removeGroupScript({"x.qmd", false, {"exthome/qt-resource-rebuilder/x.qmd"}}),
            "set -e; D=/home/root/inkwren-disabled; mkdir -p $D\n"
            "mv /home/root/xovi/'exthome/qt-resource-rebuilder/x.qmd' $D/\n");
}

// The tablet as the finder sees it, scripted: the groups it lists, the trial
// outcomes in order, and the scripts that fail.
struct FakeTablet {
  // A Result, so a test can put an error here in place of the list.
  Result<std::vector<addonGroup>> groups = std::vector<addonGroup>{};
  std::vector<trialResult> trials;   // one per trial start, in order
  std::vector<std::string> failing;  // a script containing one of these fails
  // Every script the finder ran, in order, including those that failed.
  Lines scripts;
  // Index of the next outcome to hand out, and so also the number of outcomes used.
  std::size_t trial = 0;

  // The callbacks hold a pointer to this fake, so it must stay in place for as long as the link is
  // used.
  diagnoseLink link() {
    return {
        .run = [this](const Context&, const std::string& script,
                      const tablet::LineHandler& onLine) -> Status {
          // Recorded before the failure check, so a failing script still counts in the script
          // totals.
          scripts.push_back(script);
          for (const auto& f : failing)
            if (script.find(f) != std::string::npos) {
              // Prints a line before failing, so tests can see the script's output logged ahead of
              // the error text.
              onLine("it failed");
              return fail(Error::internal("Process exited with status 1"));
            }
          return {};
        },
        .groups = [this](const Context&) { return groups; },
        .tryStart =
            [this](const Context&, const emitter& emit) {
              // Logged before the index moves on, so the first start is "trial 0".
              emit("LOG|trial {}", trial);
              // Once the listed outcomes run out, further starts count as clean and the index
              // stays put.
              return trial < trials.size() ? trials[trial++] : trialResult{};
            },
    };
  }
  Lines run() {
    Lines out;
    // Lines arrive as views, so each is copied into the list to outlast the call.
    diagnose(
        Context{}, [&](std::string_view l) { out.emplace_back(l); }, link());
    return out;
  }
};

// Three ways a start can go: fine, crashed, or failed for some other reason. A crash carries no
// error in its status; the two are reported apart.
const trialResult kClean{};
const trialResult kCrash{true, {}};
const trialResult kError{false, fail(Error::internal("The start script stopped with an error (1)."))};

addonGroup pkg(std::string name) { return {name, true, {"extensions.d/" + name + ".so"}}; }
addonGroup loose(std::string name) { return {name, false, {"exthome/qt-resource-rebuilder/" + name}}; }

TEST(Diagnose, NoAddOns) {
  FakeTablet t;
  // Only three steps can be announced at the start, because the tests aren't known until the
  // listing is done. AppLoad is still started on its own, and without groups there is no CULPRITS
  // line.
  EXPECT_EQ(t.run(),
            (Lines{"LOG|Inkwren Installer " + settings().version,
                   "STEP|0|wait|Switching the tablet to its normal screen",
                   "STEP|1|wait|Listing your add-ons", "STEP|2|wait|Starting AppLoad on its own",
                   "STEP|0|run|Switching the tablet to its normal screen",
                   "STEP|0|ok|Switched the tablet to its normal screen", "STEP|1|run|Listing your add-ons",
                   "STEP|1|ok|No add-ons to test", "STEP|2|run|Starting AppLoad on its own", "LOG|trial 0",
                   "STEP|2|ok|AppLoad runs on its own", "DONE"}));
  EXPECT_EQ(t.scripts, Lines{stockStep().script});  // nothing set aside
}

TEST(Diagnose, TwoCulpritsRemovedInTestOrderAndTheLastCrashStartsAppLoadAgain) {
  FakeTablet t;
  t.groups = std::vector<addonGroup>{loose("b.qmd"), pkg("c"), pkg("d")};
  // Trial 0 is AppLoad alone, trials 1 to 3 test b.qmd, c and d, and trial 4 is the extra start
  // needed because d, the last group, crashed. After b.qmd is removed no such start is made, since
  // testing c starts the screen anyway.
  t.trials = {kClean, kCrash, kClean, kCrash, kClean};
  const auto out = t.run();
  // Every test step is announced, waiting, once the add-ons are listed.
  const Lines listed = {"STEP|1|ok|Found 3 add-ons to test", "STEP|3|wait|Testing b.qmd",
                        "STEP|4|wait|Testing c", "STEP|5|wait|Testing d"};
  // Looks for the lines as one unbroken run, so nothing may come between them.
  auto at = std::search(out.begin(), out.end(), listed.begin(), listed.end());
  EXPECT_NE(at, out.end()) << ::testing::PrintToString(out);
  // Group number i, counted from 0, is step 3 + i, so with three groups the closing start is step
  // 6.
  const Lines expected = {"STEP|3|run|Testing b.qmd",
                          "LOG|trial 1",
                          "LOG|b.qmd makes the screen crash. Removing it.",
                          "STEP|3|fail-ok|b.qmd crashes the screen, so it was removed",
                          "STEP|4|run|Testing c",
                          "LOG|trial 2",
                          "STEP|4|ok|c works",
                          "STEP|5|run|Testing d",
                          "LOG|trial 3",
                          "LOG|d makes the screen crash. Removing it.",
                          "STEP|5|fail-ok|d crashes the screen, so it was removed",
                          "STEP|6|run|Starting AppLoad",
                          "LOG|trial 4",
                          "STEP|6|ok|AppLoad is running",
                          "CULPRITS|b.qmd,d",
                          "DONE"};
  // Stops here if the stream is too short, since stepping back past its beginning below would be
  // undefined.
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(Lines(out.end() - expected.size(), out.end()), expected) << ::testing::PrintToString(out);
  EXPECT_EQ(t.trial, 5u);
  // Set aside all at once; per group: back, then its removal when it crashed.
  EXPECT_EQ(
      t.scripts,
      (Lines{
          stockStep().script,
          moveScript({"exthome/qt-resource-rebuilder/b.qmd", "extensions.d/c.so", "extensions.d/d.so"}, true),
          moveScript({"exthome/qt-resource-rebuilder/b.qmd"}, false), removeGroupScript(loose("b.qmd")),
          moveScript({"extensions.d/c.so"}, false), moveScript({"extensions.d/d.so"}, false),
          removeGroupScript(pkg("d"))}));
}

TEST(Diagnose, AfterTheLastCulpritAppLoadMustStart) {
  FakeTablet t;
  t.groups = std::vector<addonGroup>{pkg("a")};
  t.trials = {kClean, kCrash, kCrash};
  // One group puts the closing start at step 4. Its failure is the last line of the stream: no
  // CULPRITS or DONE follows, even though the culprit was found.
  EXPECT_EQ(t.run().back(), "STEP|4|fail|" + std::string(kCrashMessage));
}

TEST(Diagnose, OutcomesTable) {
  struct Case {
    const char* name;
    std::vector<addonGroup> groups;
    std::vector<trialResult> trials;
    // Each fragment picks out one kind of script. Only setting aside ends with a quoted path
    // followed by "true", because bringing back ends with the find line. Only bringing back has a
    // line that ends with the path under $X, because setting aside ends it with the path under $H.
    std::vector<std::string> failing;
    Lines lastLines;      // the end of the stream
    // With two culprits the count is 6: the normal screen, setting aside, then back and removal
    // for each group. A working group adds only its way back, so one good add-on gives 3.
    std::size_t scripts;  // tablet scripts run
  };
  const std::string crashAlone =
      "STEP|2|fail|AppLoad itself doesn't run on this tablet software yet, even with every add-on set aside. "
      "Switch back to the previous software version (Software versions), or wait for an AppLoad update.";
  // A trial that fails without a crash ends the run with the start step's hint and no removal,
  // since it proves nothing against the add-on. When AppLoad fails alone, two more scripts follow
  // the first two, giving 4.
  const Case cases[] = {
      {"culprits listed in test order",
       {pkg("A"), pkg("b")},
       {kClean, kCrash, kCrash, kClean},
       {},
       {"STEP|5|ok|AppLoad is running", "CULPRITS|A,b", "DONE"},
       6},
      {"the last group works: no extra start",
       {pkg("a")},
       {kClean, kClean},
       {},
       {"STEP|3|ok|a works", "CULPRITS|", "DONE"},
       3},
      {"AppLoad alone crashes: everything back, normal screen",
       {pkg("a"), pkg("b")},
       {kCrash},
       {},
       {"LOG|trial 0", crashAlone},
       4},
      {"AppLoad alone does not start",
       {pkg("a")},
       {kError},
       {},
       {"LOG|trial 0", "STEP|2|fail|" + startStep().hint},
       4},
      {"a trial fails without a crash",
       {pkg("a"), pkg("b")},
       {kClean, kError},
       {},
       {"LOG|trial 1", "STEP|3|fail|" + startStep().hint},
       3},
      {"the normal screen can't be switched to",
       {pkg("a")},
       {},
       {"xovi stock script"},
       {"LOG|it failed", "LOG|Process exited with status 1", "STEP|0|fail|" + stockStep().hint},
       1},
      {"setting aside fails",
       {pkg("a")},
       {},
       {"'\ntrue\n"},
       {"LOG|Process exited with status 1", "STEP|1|fail|Couldn't set the add-ons aside. Try again."},
       2},
      {"a group can't be put back",
       {pkg("a")},
       {kClean},
       {"$X\"/'extensions.d/a.so'\n"},
       {"STEP|3|run|Testing a", "LOG|it failed", "LOG|Process exited with status 1",
        "STEP|3|fail|Couldn't put a back. Try again."},
       3},
      {"a culprit can't be removed",
       {pkg("a")},
       {kClean, kCrash},
       {"vellum del"},
       {"LOG|Process exited with status 1",
        "STEP|3|fail|a crashes the screen but couldn't be removed. It has been switched off; try again."},
       4},
  };
  for (const auto& c : cases) {
    // A new fake for each case, because the trial index and the script list carry over between
    // runs.
    FakeTablet t;
    t.groups = c.groups;
    t.trials = c.trials;
    t.failing = c.failing;
    const auto out = t.run();
    ASSERT_GE(out.size(), c.lastLines.size()) << c.name;
    // Only the end of the stream is compared; the lines before it are the same as in the tests
    // above.
    EXPECT_EQ(Lines(out.end() - c.lastLines.size(), out.end()), c.lastLines)
        << c.name << ": " << ::testing::PrintToString(out);
    EXPECT_EQ(t.scripts.size(), c.scripts) << c.name << ": " << ::testing::PrintToString(t.scripts);
  }
}

TEST(Diagnose, AListingErrorEndsTheRun) {
  FakeTablet t;
  t.groups = fail(Error::user("Lost the connection to the tablet."));
  // The page gets this fixed sentence as the last line, not the listing error's own text.
  EXPECT_EQ(t.run().back(), "STEP|1|fail|Couldn't list the add-ons. Check the tablet is still plugged in.");
}

TEST(TryStart, ACrashCountsOnlyWhenTheStartFailed) {
  struct Case {
    Lines output;
    bool fails;
    bool crashed;
    // Whether the status holds an error. It stays false for a crash, so a crash and an error never
    // come together here.
    bool error;
  };
  // The marker counts at the start of a line once spaces are trimmed, so "  CRASHLOOP: ..." is a
  // crash. "x CRASHLOOP" is not, and its failure is reported as an ordinary error.
  const Case cases[] = {
      {{"  CRASHLOOP: the screen restarted 2 time(s)"}, true, true, false},
      {{"CRASHLOOP seen"}, false, false, false},  // seen, then a clean exit
      {{"xovi start script not found"}, true, false, true},
      {{"x CRASHLOOP"}, true, false, true},
  };
  for (const auto& c : cases) {
    Lines emitted;
    const emitter emit([&](std::string_view l) { emitted.emplace_back(l); });
    std::string script;
    // Keeps the script it was given, prints the case's line and then ends as the case says.
    StepRunner detached = [&](const Context&, const std::string& s,
                              const tablet::LineHandler& onLine) -> Status {
      script = s;
      for (const auto& l : c.output) onLine(l);
      if (c.fails) return fail(Error::internal("The start script stopped with an error (3)."));
      return {};
    };
    auto r = tryStart(Context{}, emit, detached);
    EXPECT_EQ(r.crashed, c.crashed) << c.output[0];
    EXPECT_EQ(!r.status, c.error) << c.output[0];
    // Exactly one line comes out even when the start fails: tryStart relays the output but leaves
    // the error text to its caller.
    EXPECT_EQ(emitted, Lines{"LOG|" + c.output[0]});
    EXPECT_EQ(script, startStep().script);
  }
}

}  // namespace
}  // namespace iw::care
