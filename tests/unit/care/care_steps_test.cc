// The step records and their composed scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "care/steps.h"
#include "tablet/scripts.h"

namespace iw::care {
namespace {

// Checks the step records, their shell scripts and the lists built from them. The first two tests
// go through the records gathered here and ask of each that its script parses and defines the
// shared functions it calls, so a new record has to be added here to be covered. The other tests
// look at single scripts and at the order of the set-up and repair lists, comparing positions in
// the text or in the list without running anything.
std::vector<const step*> allSteps() {
  return {&onlineStep(),    &vellumStep(),  &matchStep(), &apploadStep(), &forceStep(), &filesStep(),
          &tripletapStep(), &prepareStep(), &startStep(), &restartStep(), &stockStep(), &takeoverStep()};
}

TEST(CareSteps, ScriptsAreWholeAndParse) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("iw-care-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const step* s : allSteps()) {
    SCOPED_TRACE(s->label);
    // A line starting with the shell's dot command and a relative path would look for a file that
    // isn't on the tablet.
    EXPECT_EQ(s->script.find("\n. ."), std::string::npos) << "an include left in";
    EXPECT_FALSE(s->label.empty());
    EXPECT_FALSE(s->hint.empty());
    auto file = dir / "s.sh";
    std::ofstream(file) << s->script;
    // With -n the shell only reads the script for syntax errors and runs none of it.
    std::string cmd = "sh -n '" + file.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(CareSteps, SharedFunctionsAreDefinedWhereTheyAreCalled) {
  for (const step* s : allSteps()) {
    SCOPED_TRACE(s->label);
    for (const char* fn : {"osv", "vrun", "crashLines", "reportQmdCrash"}) {
      // A call is the name followed by a space, or the name alone inside "$( )". A call written in
      // another form would go unnoticed.
      bool calls = s->script.find(std::string(fn) + " ") != std::string::npos ||
                   s->script.find(std::string("$(") + fn + ")") != std::string::npos;
      if (calls) {
        EXPECT_NE(s->script.find(std::string(fn) + "() {"), std::string::npos) << fn;
      }
    }
  }
}

TEST(CareSteps, RestartRunsTheStartScriptAfterItsCheck) {
  const auto& r = restartStep().script;
  // Two messages serve as landmarks; their order in the text stands for the order in which the
  // parts run.
  auto check = r.find("AppLoad is off right now");
  auto start = r.find("Checking the screen starts cleanly...");
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(check, start);
  EXPECT_EQ(restartStep().hint, startStep().hint);
  EXPECT_EQ(restartStep().timeout, startStep().timeout);
  EXPECT_TRUE(restartStep().detached && startStep().detached);
}

TEST(CareSteps, MatchScriptKnowsExactlyTheCorePackages) {
  std::string names;
  // Each name is followed by a space and the list opens with one, so every name has a space on
  // both sides and can be matched as a whole word. The order of the names is checked too.
  for (auto p : corePackages) names += std::string(p) + " ";
  EXPECT_NE(matchStep().script.find("core=\" " + names + "\""), std::string::npos);
  EXPECT_TRUE(isCorePackage("appload"));
  EXPECT_FALSE(isCorePackage("foo"));
}

// The rules every step list keeps: the network is checked first, the
// packages come in (each list its own way) only after Vellum is matched to
// the software, the files are back before the triple-press is set, the hash
// table is built right before the start, and the start is last.
TEST(CareSteps, ListsKeepTheOrderTheTabletNeeds) {
  struct Case {
    const char* name;
    std::vector<step> list;
    const step* install;  // how AppLoad's packages get onto the tablet
    bool installsVellum;
  };
  const Case cases[] = {
      {"set-up", setupSteps(), &apploadStep(), true},
      {"set-up anyway", setupForceSteps(), &forceStep(), true},
      {"repair", repairSteps(), &takeoverStep(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> labels;
    for (const auto& s : c.list) labels.push_back(s.label);
    // Steps are found by label. A missing step gives -1, which would pass a "less than" check, so
    // the exact step count at the end is needed to catch it.
    auto at = [&](const step& s) {
      auto it = std::find(labels.begin(), labels.end(), s.label);
      return it == labels.end() ? -1 : static_cast<int>(it - labels.begin());
    };
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(at(onlineStep()), 0);
    EXPECT_EQ(labels.back(), startStep().label);
    // Second to last, directly before the start.
    EXPECT_EQ(at(prepareStep()), static_cast<int>(labels.size()) - 2);
    EXPECT_EQ(at(vellumStep()) >= 0, c.installsVellum);
    if (c.installsVellum) {
      EXPECT_LT(at(vellumStep()), at(matchStep()));
    }
    // Each list brings the packages in by its own step, named in the case, but all need the
    // matching done first.
    EXPECT_LT(at(matchStep()), at(*c.install));
    EXPECT_EQ(at(*c.install) + 1, at(filesStep()));
    EXPECT_EQ(at(filesStep()) + 1, at(tripletapStep()));
    EXPECT_EQ(at(tripletapStep()) + 1, at(prepareStep()));
    // Nothing else: one way in for AppLoad's packages, and no step twice.
    EXPECT_EQ(labels.size(), c.installsVellum ? 8u : 7u);
  }
}

TEST(CareSteps, BootstrapIsCheckedBeforeItRuns) {
  const auto& s = vellumStep().script;
  auto dl = buildDownloadSettings();
  // Ties the checksum in the script to the one in the build's download settings, so the two can't
  // drift apart.
  EXPECT_NE(s.find("IW_BOOTSTRAP_SHA256='" + std::string(dl.bootstrapSHA256) + "'"), std::string::npos);
  // A SHA-256 value written in hex has 64 digits.
  EXPECT_EQ(dl.bootstrapSHA256.size(), 64u);
  auto check = s.find("sha256sum -c");
  auto run = s.find("bash \"$tmp/bootstrap.sh\" --offline");
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(run, std::string::npos);
  // The checksum test has to stand before the line that runs the download, or unchecked code would
  // already have run.
  EXPECT_LT(check, run);
}

}  // namespace
}  // namespace iw::care
