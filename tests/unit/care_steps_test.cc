// The step records and their composed scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "care/scripts.h"
#include "care/steps.h"

namespace iw::care {
namespace {

// Kept by hand: a new step is covered by the script tests below only once it is added here. The
// pointers rely on each accessor returning a lasting object.
std::vector<const step*> allSteps() {
  return {&onlineStep(),    &vellumStep(),  &matchStep(), &apploadStep(), &forceStep(), &filesStep(),
          &tripletapStep(), &prepareStep(), &startStep(), &restartStep(), &stockStep(), &takeoverStep()};
}

TEST(CareSteps, ScriptsAreWholeAndParse) {
  // The process number keeps test programs running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("iw-care-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const step* s : allSteps()) {
    SCOPED_TRACE(s->label);
    // An include line left in the script means its fragment was never put in.
    EXPECT_EQ(s->script.find("# include:"), std::string::npos);
    EXPECT_FALSE(s->label.empty());
    EXPECT_FALSE(s->hint.empty());
    auto file = dir / "s.sh";
    // The temporary stream closes at the end of this statement, so the shell below reads a
    // complete file.
    std::ofstream(file) << s->script;
    // With -n the shell parses the script without running it, so no step acts on the machine
    // running the tests.
    std::string cmd = "sh -n '" + file.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(CareSteps, SharedFunctionsAreDefinedWhereTheyAreCalled) {
  for (const step* s : allSteps()) {
    SCOPED_TRACE(s->label);
    for (const char* fn : {"osv", "vrun", "crashLines", "reportQmdCrash"}) {
      // A name counts as called when a space follows it or when it stands alone in "$(...)". A
      // definition such as "osv() {" has a bracket after the name and so isn't taken for a call.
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
  auto check = r.find("AppLoad is off right now");
  auto start = r.find("Checking the screen starts cleanly...");
  // Both searches must succeed before the comparison, because a text not found gives the largest
  // position and would pass as coming later.
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(check, start);
  EXPECT_EQ(restartStep().hint, startStep().hint);
  EXPECT_EQ(restartStep().timeout, startStep().timeout);
  EXPECT_TRUE(restartStep().detached && startStep().detached);
}

TEST(CareSteps, MatchScriptKnowsExactlyTheCorePackages) {
  std::string names;
  // Each name is followed by a space and the list opens with one, so packages a and b give " a b
  // ". Every name then has a space on both sides and can be looked up as a whole word.
  for (auto p : corePackages) names += std::string(p) + " ";
  EXPECT_NE(matchStep().script.find("core=\" " + names + "\""), std::string::npos);
  EXPECT_TRUE(isCorePackage("appload"));
  EXPECT_FALSE(isCorePackage("foo"));
}

TEST(CareSteps, ListsHoldTheirStepsInOrder) {
  // The lists hold steps by value, so their addresses differ from the accessors' and the labels
  // serve as identity.
  auto labels = [](const std::vector<step>& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s.label);
    return out;
  };
  auto of = [](std::initializer_list<const step*> l) {
    std::vector<std::string> out;
    for (auto* s : l) out.push_back(s->label);
    return out;
  };
  EXPECT_EQ(labels(setupSteps()), of({&onlineStep(), &vellumStep(), &matchStep(), &apploadStep(),
                                      &filesStep(), &tripletapStep(), &prepareStep(), &startStep()}));
  EXPECT_EQ(labels(setupForceSteps()), of({&onlineStep(), &vellumStep(), &matchStep(), &forceStep(),
                                           &filesStep(), &tripletapStep(), &prepareStep(), &startStep()}));
  // Repair has no step for installing vellum or AppLoad; the takeover step comes before the files
  // are put back.
  EXPECT_EQ(labels(repairSteps()), of({&onlineStep(), &matchStep(), &takeoverStep(), &filesStep(),
                                       &tripletapStep(), &prepareStep(), &startStep()}));
}

TEST(CareSteps, BootstrapIsCheckedBeforeItRuns) {
  const auto& s = vellumStep().script;
  auto dl = buildDownloadSettings();
  EXPECT_NE(s.find("IW_BOOTSTRAP_SHA256='" + std::string(dl.bootstrapSHA256) + "'"), std::string::npos);
  // A SHA-256 sum written in hexadecimal has 64 digits, so an empty or cut-off setting is caught
  // here.
  EXPECT_EQ(dl.bootstrapSHA256.size(), 64u);
  auto check = s.find("sha256sum -c");
  auto run = s.find("bash \"$tmp/bootstrap.sh\" --offline");
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(run, std::string::npos);
  EXPECT_LT(check, run);
}

}  // namespace
}  // namespace iw::care
