// Add-on updates and package repair: reading Vellum's upgrade plan, the name
// rules, and what the removal and patch-file routes make of the tablet's
// answers (a scripted stand-in for the tablet's output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "care/about.h"
#include "care/pkgrepair.h"
#include "care/updates.h"

namespace iw::care {
namespace {

// Follows add-on upkeep from Vellum's text to the answers given to the user: planned updates,
// removal of packages, switching off patch files and the note about a newer release. Nothing here
// needs a tablet, because the parsers take plain text and the removal routes take a ScriptRun,
// which Scripted supplies with fixed output and a record of what was run. That record also shows
// when a bad name was refused before any script started.
TEST(Updates, ParsesVellumsPlan) {
  const auto u = parseUpdates(
      "fetch https://packages.vellum.invalid/aarch64/APKINDEX.tar.gz\n"
      "  ONLINE  \n"
      "(1/4) Upgrading appload (0.5.0-r1 -> 0.5.1-r0)\n"
      "(2/4) Upgrading remarkable-os (3.22-r0 -> 3.23-r0)\n"
      "(3/4) Upgrading foo (1.0.0-r1 -> 1.1.0-r2)\n"
      "(4/4) Upgrading foo (1.1.0-r2 -> 9.9.9-r9)\n"
      "Upgrading bad line without versions\n");
  EXPECT_TRUE(u.online);
  ASSERT_EQ(u.updates.size(), 2u);
  EXPECT_EQ(toJson(u.updates[0]).dump(),
            R"({"name":"appload","from":"0.5.0-r1","to":"0.5.1-r0","core":true})");
  EXPECT_EQ(toJson(u.updates[1]).dump(), R"({"name":"foo","from":"1.0.0-r1","to":"1.1.0-r2","core":false})");
}

TEST(Updates, OfflineOrWithoutVellumGivesAnEmptyList) {
  // "No packages to upgrade." without an ONLINE line still counts as offline, and "xONLINE" shows
  // that the marker must be the whole trimmed line.
  for (const char* out : {"NOVELLUM\n", "No packages to upgrade.\n", "", "xONLINE\n"}) {
    const auto u = parseUpdates(out);
    EXPECT_FALSE(u.online) << out;
    EXPECT_TRUE(u.updates.empty()) << out;
  }
}

TEST(UpdateSteps, ListsEndWithTheRestartAfterTheUpgrade) {
  // Both lists share one shape and differ only in the label of the middle step.
  for (const auto& [list, label] :
       {std::pair{updateCoreSteps(), "Updating AppLoad"}, std::pair{updateAllSteps(), "Updating add-ons"}}) {
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].label, "Checking the tablet is online");
    EXPECT_EQ(list[1].label, label);
    EXPECT_EQ(list[1].hint,
              "The update didn't finish. Your tablet keeps working as before. Try again later.");
    EXPECT_EQ(list[1].timeout, std::chrono::seconds(600));
    // Only the restart runs detached; the upgrade is an ordinary step with a limit of ten minutes.
    EXPECT_FALSE(list[1].detached);
    EXPECT_EQ(list[2].label, "Restarting AppLoad with the update");
    EXPECT_TRUE(list[2].detached);
  }
}

TEST(NameRules, PackageAndPatchFileNames) {
  // A package name starts with a small letter or a digit and goes on with those or with ". _ + -".
  // Quotes, slashes, spaces and semicolons are refused, which matters because the names end up in
  // a shell script.
  const std::pair<const char*, bool> packages[] = {
      {"foo", true},  {"a", true},   {"lib2.0_x+y-z", true}, {"9p", true},   {"", false},    {"Foo", false},
      {"a b", false}, {"-x", false}, {".x", false},          {"x/y", false}, {"x'y", false}, {"x;rm", false}};
  for (auto [name, ok] : packages) EXPECT_EQ(packageNameRule(name), ok) << name;
  // The longest name allowed has 64 characters.
  EXPECT_TRUE(packageNameRule(std::string(64, 'a')));
  EXPECT_FALSE(packageNameRule(std::string(65, 'a')));

  // Patch file names may hold capitals but must end in ".qmd" and can't begin with a dot, so
  // ".qmd" alone fails, while "x.qmd.qmd" is fine.
  const std::pair<const char*, bool> patches[] = {
      {"foo.qmd", true},   {"Foo_1.2-x.qmd", true}, {"x.qmd.qmd", true},
      {"foo.txt", false},  {"foo.qmd.bak", false},  {"a/b.qmd", false},
      {"../b.qmd", false}, {".hidden.qmd", false},  {"a b.qmd", false},
      {"", false},         {".qmd", false}};
  for (auto [name, ok] : patches) EXPECT_EQ(patchFileRule(name), ok) << name;
}

// A stand-in for the tablet that records each script and answers with output
// and an exit status.
struct Scripted {
  std::string output;
  // When false, the run reports exit status 1 but still delivers its output, as a failing command
  // would.
  bool ok = true;
  std::vector<std::string> scripts{};
  // The returned function points back to this object, so the object must outlive it.
  ScriptRun run() {
    return [this](const Context&, const std::string& script) {
      scripts.push_back(script);
      tablet::RunResult r;
      r.output = output;
      if (!ok) r.status = fail(Error::internal("Process exited with status 1"));
      return r;
    };
  }
};

TEST(RemovePkgs, RefusesBadAndCoreNamesBeforeAnythingRuns) {
  // One bad name refuses the whole list: "foo" is not removed when "appload" stands beside it. An
  // empty list is refused as well.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "No add-ons were chosen."},
      {{"foo", "appload"}, "appload is part of AppLoad and can't be removed here."},
      {{"Foo"}, "That add-on has an invalid name, so nothing was removed."},
      {{"foo bar"}, "That add-on has an invalid name, so nothing was removed."},
      {{"x';reboot;'"}, "That add-on has an invalid name, so nothing was removed."},
      {{"rmpp"}, "rmpp is part of AppLoad and can't be removed here."},
  };
  for (const auto& [names, msg] : cases) {
    Scripted tab;
    auto r = removePkgs(Context{}, names, tab.run());
    ASSERT_FALSE(r.has_value()) << msg;
    EXPECT_EQ(r.error().text, msg);
    EXPECT_TRUE(r.error().friendly);
    // The refusal has to come before the script runs, not after.
    EXPECT_TRUE(tab.scripts.empty()) << msg;
  }
}

TEST(RemovePkgs, ReadsWhatWentAndWhatStayed) {
  struct Case {
    const char* name;
    std::string output;
    bool ok;
    std::vector<std::string> removed;  // when it succeeds
    // Empty marks a case that should succeed, so "nothing removed" is a success with an empty list
    // and not an error.
    std::string error;                 // when it fails
  };
  // A removed core package is reported first, even though the exit status is also bad. A STILL
  // line makes a failure of a run that exited with 0. Other failures carry the tablet's output,
  // trimmed at both ends, after the fixed sentence.
  const Case cases[] = {
      {"dependants go too",
       "Purging bar\nPurging foo\nOK\nREMOVED|bar\nREMOVED|foo\n",
       true,
       {"bar", "foo"},
       ""},
      {"nothing removed", "OK\n", true, {}, ""},
      {"a core package went along (checked before the exit status)",
       "Purging foo\nREMOVED|appload\nREMOVED|foo\n",
       false,
       {},
       "Removing these also removed appload, which AppLoad needs. Press Repair to reinstall it."},
      {"Vellum failed",
       "ERROR: No such package: foo\n",
       false,
       {},
       "The add-ons couldn't be removed. ERROR: No such package: foo"},
      {"a named package stayed",
       "  World updated\nSTILL|foo\n",
       true,
       {},
       "The add-ons couldn't be removed. World updated\nSTILL|foo"},
  };
  for (const auto& c : cases) {
    Scripted tab{c.output, c.ok};
    auto r = removePkgs(Context{}, {"foo", "bar"}, tab.run());
    ASSERT_EQ(tab.scripts.size(), 1u) << c.name;
    // The names are handed over as quoted shell arguments in the first line, ahead of the rest of
    // the script.
    EXPECT_TRUE(tab.scripts[0].starts_with("set -- 'foo' 'bar'\n")) << tab.scripts[0];
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
      EXPECT_EQ(*r, c.removed) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
      EXPECT_TRUE(r.error().friendly) << c.name;
    }
  }
}

TEST(QmdOff, ChecksTheNameThenMovesTheFile) {
  // Only a bare file name is accepted, so a path can't reach a file in another folder.
  for (const char* bad : {"foo.txt", "x/foo.qmd", "../foo.qmd", ""}) {
    Scripted tab;
    auto st = qmdOff(Context{}, bad, tab.run());
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().text, "That file name isn't valid.");
    EXPECT_TRUE(tab.scripts.empty()) << bad;
  }
  Scripted gone{"mv: can't rename: No such file or directory\n", false};
  auto st = qmdOff(Context{}, "foo.qmd", gone.run());
  ASSERT_FALSE(st.has_value());
  // Unlike the removal above, the tablet's own output is left out of this message.
  EXPECT_EQ(st.error().text, "Couldn't turn off foo.qmd.");
  ASSERT_EQ(gone.scripts.size(), 1u);
  EXPECT_TRUE(gone.scripts[0].starts_with("set -- 'foo.qmd'\n"));

  // An empty output with a good exit status is enough; no marker line is needed.
  Scripted fine;
  EXPECT_TRUE(qmdOff(Context{}, "foo.qmd", fine.run()).has_value());
}

TEST(About, NamesANewerReleaseOnly) {
  using nlohmann::json;
  // Without a newer release the "latest" and "url" keys are left out altogether, not sent empty.
  const json plain = {{"ok", true}, {"version", "0.13.13"}};
  const json newer = {{"ok", true}, {"version", "0.13.13"}, {"latest", "0.14.0"}, {"url", "https://x/i.exe"}};
  EXPECT_EQ(aboutAnswer("0.13.13", newestRelease{"0.14.0", "https://x/i.exe"}), newer);
  EXPECT_EQ(aboutAnswer("0.13.13", std::nullopt), plain);                           // catalog unreadable
  EXPECT_EQ(aboutAnswer("0.13.13", newestRelease{"", ""}), plain);                  // no https installer
  EXPECT_EQ(aboutAnswer("0.13.13", newestRelease{"0.13.13", "https://x"}), plain);  // the same
  EXPECT_EQ(aboutAnswer("0.13.13", newestRelease{"0.13.9", "https://x"}), plain);   // older (13 > 9)
  EXPECT_EQ(aboutAnswer("0.13.13", newestRelease{"0.13.13.1", "https://x"})["latest"], "0.13.13.1");
  // A version that isn't made of numbers can't be compared, so even 9.9 isn't offered.
  EXPECT_EQ(aboutAnswer("dev", newestRelease{"9.9", "https://x"}), (json{{"ok", true}, {"version", "dev"}}));
}

}  // namespace
}  // namespace iw::care
