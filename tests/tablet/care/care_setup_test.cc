// Set-up, set-up anyway and repair through the program's stream routes,
// against a simulated tablet with short start watches.
#include <gtest/gtest.h>

#include "care/steps.h"
#include "program_fixture.h"

namespace iw::test {
namespace {

using Lines = std::vector<std::string>;

// The STEP lines of a stream, in order, without the plan of waiting steps
// that opens it (the runner's unit tests check that).
Lines stepLines(const Program::Stream& s) {
  Lines out;
  for (const auto& l : s.lines)
    if (l.starts_with("STEP|") && l.find("|wait|") == std::string::npos) out.push_back(l);
  return out;
}

// "run" then each outcome for the steps of a list.
Lines expectSteps(const std::vector<care::step>& list, const std::vector<std::string>& outcomes) {
  Lines out;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    out.push_back("STEP|" + std::to_string(i) + "|run|" + list[i].label);
    out.push_back("STEP|" + std::to_string(i) + "|" + outcomes[i]);
  }
  return out;
}

class CareSetup : public CareTest {
 protected:
  // A tablet without AppLoad, with short start watches.
  void SetUp() override { launch({"IW_SETTLE=0", "IW_WATCH=4"}, false); }
  std::string home(const std::string& rel) const { return slurp(sim->home + "/" + rel); }
};

TEST_F(CareSetup, FreshTabletGetsAppLoadRunning) {
  auto s = program->stream("/api/setup");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(s.nosniff, "nosniff");
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(s.lines.front(), "LOG|Inkwren Installer 0.13.13");
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_EQ(stepLines(s),
            expectSteps(care::setupSteps(),
                        {"ok|Checking the tablet is online", "ok|Installing the package manager",
                         "ok|Matching AppLoad to the tablet's software", "ok|Installing AppLoad",
                         "ok|Checking AppLoad's files", "ok|Turning on the triple-press to start AppLoad",
                         "ok|" + care::prepareStep().label, "ok|" + care::startStep().label}));
  EXPECT_TRUE(s.has("LOG|bootstrap.sh: OK")) << s.text();
  EXPECT_TRUE(s.has("LOG|AppLoad is running.")) << s.text();
  EXPECT_TRUE(appLoadRunning());
  EXPECT_EQ(home("xovi/.inkwren-os"), "3.22.0.5\n");
  EXPECT_FALSE(std::filesystem::exists(sim->home + "/xovi/.inkwren-trial"));
  EXPECT_FALSE(std::filesystem::exists(sim->home + "/bootstrap.sh"));
  // The triple-press's install ran Vellum's mount-rw: new logins still work.
  EXPECT_EQ(sim->ssh("true"), 0);
  // A fresh set-up leaves nothing for the automatic repair to do.
  auto status = program->call("/api/status").dump();
  EXPECT_NE(status.find("\"needsRepair\":false"), std::string::npos) << status;
  EXPECT_NE(status.find("\"problems\":[]"), std::string::npos) << status;

  // Run again, everything is in place already.
  auto again = program->stream("/api/setup");
  EXPECT_EQ(again.lines.back(), "DONE") << again.text();
  EXPECT_TRUE(again.has("LOG|Already installed.")) << again.text();
  EXPECT_TRUE(again.has("LOG|Already prepared for software 3.22.0.5.")) << again.text();
}

TEST_F(CareSetup, NoInternetStopsAtTheFirstStep) {
  sim->ctl("offline");
  auto s = program->stream("/api/setup");
  EXPECT_EQ(s.lines.back(), "STEP|0|fail|" + care::onlineStep().hint) << s.text();
  EXPECT_TRUE(s.has("LOG|wget: bad address 'github.com'")) << s.text();
  EXPECT_TRUE(s.hasPrefix("LOG|Process exited with status 4")) << s.text();
  EXPECT_FALSE(s.has("DONE"));
  // The second step was only ever announced, never run.
  EXPECT_TRUE(s.hasPrefix("STEP|1|wait|")) << s.text();
  EXPECT_FALSE(s.hasPrefix("STEP|1|run|"));
}

// Vellum's bootstrap on its own takes the newest Vellum program and checks it
// against its own release's digest; the set-up hands it the pinned release's
// files instead, so a newer release changes nothing.
TEST_F(CareSetup, NewerVellumReleaseStillSetsUpWithThePinnedOne) {
  ASSERT_EQ(sim->ctl("vellum-release", "v0.3.3"), 0);
  auto s = program->stream("/api/setup");
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_TRUE(s.has("LOG|bootstrap.sh: OK")) << s.text();
  EXPECT_NE(home(".vellum/bin/vellum").find("# Vellum v0.3.2 "), std::string::npos);
  EXPECT_TRUE(appLoadRunning());
}

// A pinned file that cannot be downloaded, or does not match its digest,
// fails the step with what went wrong (the tablet is online) and installs
// nothing.
TEST_F(CareSetup, PinnedVellumFilesMissingOrDamagedSayWhatFailed) {
  const std::string apk = "github.com/vellum-dev/apk-tools/releases/download/v3.0.0-vellum.2/apk-aarch64";
  const std::string vellumBin =
      "github.com/vellum-dev/vellum-cli/releases/download/v0.3.2/vellum-linux-aarch64";
  struct Case {
    std::string file, how, message;
  } cases[] = {
      {apk, "gone",
       "The package manager couldn't be installed: Vellum's apk tool couldn't be downloaded, although the "
       "tablet is online. The download may be missing for now; try again later."},
      {vellumBin, "damaged",
       "The package manager couldn't be installed: the Vellum files downloaded for it didn't match their "
       "expected checksums, so they were not installed. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.how);
    ASSERT_EQ(sim->ctl("download", c.file, c.how), 0);
    auto s = program->stream("/api/setup");
    EXPECT_EQ(s.lines.back(), "STEP|1|fail|" + c.message) << s.text();
    EXPECT_FALSE(std::filesystem::exists(sim->home + "/.vellum/bin/vellum"));
    EXPECT_FALSE(std::filesystem::exists(sim->home + "/bootstrap.sh"));
    ASSERT_EQ(sim->ctl("download", c.file, "-"), 0);
  }
}

// The tablet suspends a while after it was last woken unless a wake lock is
// held: the set-up holds one from start to end, then lets it go.
TEST_F(CareSetup, SetUpKeepsTheTabletAwakeThenLetsItSleep) {
  ASSERT_EQ(sim->ctl("suspend", "8"), 0);
  auto s = program->stream("/api/setup");
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(sim->state + "/suspended"); }, 120s));
  EXPECT_EQ(slurp(sim->state + "/wakelocks"), "");
}

TEST_F(CareSetup, UnapprovedSoftwareOffersForceThenInstallsAnywayAndRepairKeepsIt) {
  sim->ctl("software", "3.24.0.1");
  auto s = program->stream("/api/setup");
  EXPECT_TRUE(s.has("LOG|Error: No version of 'appload' is compatible with OS 3.24.0.1")) << s.text();
  int force = s.indexOf("FORCE|3.24.0.1");
  ASSERT_GT(force, 0) << s.text();
  EXPECT_EQ(s.lines[force - 1], "LOG|FORCE|3.24.0.1");
  EXPECT_EQ(s.lines.back(), "STEP|3|fail|" + care::apploadStep().hint);

  auto f = program->stream("/api/setup-force");
  EXPECT_EQ(f.lines.back(), "DONE") << f.text();
  auto steps = stepLines(f);
  ASSERT_EQ(steps.size(), 16u) << f.text();
  EXPECT_EQ(steps[7], "STEP|3|ok|" + care::forceStep().label);
  // the triple-press has no release for this software: a soft failure, and the list goes on
  EXPECT_EQ(
      steps[11],
      "STEP|5|fail-ok|The triple-press can't be added until AppLoad supports this tablet software. Use Start "
      "AppLoad after a restart.");
  EXPECT_TRUE(
      f.has("LOG|AppLoad (appload-0.5.1-r1.apk) is installed. Vellum will take it over once it supports "
            "software 3.24.0.1."))
      << f.text();
  EXPECT_EQ(home("xovi/.inkwren-forced"), "3.24.0.1 appload-0.5.1-r1.apk\n");
  EXPECT_TRUE(appLoadRunning());

  auto r = program->stream("/api/repair");
  EXPECT_EQ(r.lines.back(), "DONE") << r.text();
  EXPECT_TRUE(
      r.has("STEP|2|fail-ok|Vellum doesn't support AppLoad on software 3.24.0.1 yet, so the AppLoad "
            "installed anyway is kept"))
      << r.text();
  EXPECT_TRUE(std::filesystem::exists(sim->home + "/xovi/.inkwren-forced"));
}

// Vellum refuses every add while it holds back its update to software that
// has no AppLoad: set-up offers to install anyway, and that works.
TEST_F(CareSetup, InstallAnywayWhileVellumHoldsBackItsUpdate) {
  ASSERT_EQ(sim->ctl("appload"), 0);
  ASSERT_EQ(sim->ctl("software", "3.24.0.1"), 0);
  auto s = program->stream("/api/setup");
  EXPECT_TRUE(s.has("KEEP|3.24.0.1")) << s.text();
  EXPECT_TRUE(s.has("LOG|OS upgraded (3.22.0.5 -> 3.24.0.1).")) << s.text();
  EXPECT_TRUE(s.has("FORCE|3.24.0.1")) << s.text();
  EXPECT_FALSE(s.has("DONE"));

  auto f = program->stream("/api/setup-force");
  EXPECT_EQ(f.lines.back(), "DONE") << f.text();
  EXPECT_TRUE(f.has("LOG|qt-resource-rebuilder is installed already.")) << f.text();
  EXPECT_TRUE(f.has("STEP|3|ok|" + care::forceStep().label)) << f.text();
  EXPECT_EQ(home("xovi/.inkwren-forced"), "3.24.0.1 appload-0.5.1-r1.apk\n");
  EXPECT_TRUE(appLoadRunning());
}

TEST_F(CareSetup, RepairAfterSoftwareUpdateUpgradesAndPreparesAgain) {
  ASSERT_EQ(sim->ctl("appload"), 0);
  ASSERT_EQ(sim->ctl("software", "3.23.0.1"), 0);
  auto r = program->stream("/api/repair");
  EXPECT_EQ(r.lines.back(), "DONE") << r.text();
  EXPECT_EQ(stepLines(r), expectSteps(care::repairSteps(),
                                      {"ok|" + care::onlineStep().label, "ok|" + care::matchStep().label,
                                       "ok|" + care::takeoverStep().label, "ok|" + care::filesStep().label,
                                       "ok|" + care::tripletapStep().label, "ok|" + care::prepareStep().label,
                                       "ok|" + care::startStep().label}));
  EXPECT_TRUE(
      r.has("LOG|The tablet's software changed from 3.22.0.5 to 3.23.0.1. Updating AppLoad's packages to "
            "match..."))
      << r.text();
  EXPECT_TRUE(r.has("LOG|(1/1) Upgrading appload (0.5.0-r1 -> 0.5.1-r1)")) << r.text();
  EXPECT_TRUE(r.has("LOG|In step with software 3.23.0.1.")) << r.text();
  EXPECT_TRUE(r.has("LOG|AppLoad is managed by Vellum.")) << r.text();
  EXPECT_TRUE(r.has("LOG|Prepared for software 3.23.0.1.")) << r.text();
  EXPECT_EQ(home(".vellum/state/osver"), "3.23.0.1");
  EXPECT_EQ(home("xovi/.inkwren-os"), "3.23.0.1\n");
  EXPECT_TRUE(appLoadRunning());
}

TEST_F(CareSetup, NewSoftwareWithoutAppLoadReleaseKeepsTheInstalledOne) {
  ASSERT_EQ(sim->ctl("appload"), 0);
  ASSERT_EQ(sim->ctl("software", "3.24.0.1"), 0);
  auto r = program->stream("/api/repair");
  EXPECT_EQ(r.lines.back(), "DONE") << r.text();
  int keep = r.indexOf("KEEP|3.24.0.1");
  ASSERT_GT(keep, 0) << r.text();
  EXPECT_EQ(r.lines[keep - 1], "LOG|KEEP|3.24.0.1");
  EXPECT_TRUE(
      r.has("STEP|1|fail-ok|AppLoad has no update for software 3.24.0.1 yet, so the AppLoad already on the "
            "tablet is kept"))
      << r.text();
  EXPECT_TRUE(r.has("LOG|  - appload")) << r.text();
  EXPECT_FALSE(r.hasPrefix("BLOCKED|"));
  EXPECT_TRUE(home("xovi/.inkwren-keep").starts_with("3.24.0.1 "));
}

TEST_F(CareSetup, AddOnWithoutReleaseBlocksTheRepair) {
  ASSERT_EQ(sim->ctl("appload"), 0);
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd"), 0);
  ASSERT_EQ(sim->ctl("software", "3.25.0.1"), 0);
  auto r = program->stream("/api/repair");
  ASSERT_GE(r.lines.size(), 2u);
  // both the add-on and AppLoad itself are listed; an add-on outside the core fails the step
  EXPECT_EQ(r.lines[r.lines.size() - 2], "BLOCKED|appload,foo") << r.text();
  EXPECT_EQ(r.lines.back(),
            "STEP|1|fail|Some add-ons don't have a version for this tablet software yet, so AppLoad can't be "
            "updated.");
  EXPECT_FALSE(std::filesystem::exists(sim->home + "/xovi/.inkwren-keep"));
}

}  // namespace
}  // namespace iw::test
