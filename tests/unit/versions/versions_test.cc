// Reading the software partitions, the switch rules, and the update check's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "versions/check.h"
#include "versions/os.h"

namespace iw::versions {
namespace {

// A Paper Pro running 3.22.0.5 on partition 2 with 3.23.0.1 on partition 3.
const std::string base =
    "machine=Ferrari\nrunning=2\nrunver=3.22.0.5\notherver=3.23.0.1\nbootpart=1\nswu=0\n";

// The reasons are spelled out here, so a changed wording in the program fails these tests. The
// text for an update being written is the exception: it comes from the program's own constant.
const std::string family = "Switching versions is only available on the Paper Pro family.";
const std::string nothing =
    "The other partition doesn't hold a software version that can be read, so there is nothing to switch to.";
const std::string old = "Switching is only offered between software versions 3.22 and newer.";
const std::string midUpdate =
    "The tablet is in the middle of installing an update. Let it finish and restart first.";
const std::string unknown = "Couldn't tell which software version is running.";
const std::string writing(kWritingReason);

// Boot part 1 stands for partition 2 (A) and 2 for partition 3 (B). From 3.22 on, that setting
// names the next start, and a value that is neither 1 nor 2 after trimming falls back to the
// running partition. Below 3.22 root_part decides instead, with the same fallback. A pending
// update overrides the boot setting: the next start is then the partition that is not running.
TEST(OsInfo, PartitionsAndSwitchRules) {
  struct Case {
    const char* name;
    // The base text ends in a newline, so the first key here starts a line of its own.
    std::string extra;  // appended to base; later keys win
    bool canSwitch;
    std::string reason;
    bool nextA, nextB;  // which partition starts next
    // Expected apart from canSwitch: the machine outside the family cannot switch, yet its pending
    // update is still reported.
    bool pending = false;
  };
  // The order of the reasons matters where several apply. The family rule wins over an empty other
  // version, a pending update and one being written. An empty other version has its own reason,
  // while an empty running version counts as too old.
  const Case cases[] = {
      {"switchable", "", true, "", true, false},
      {"boot setting names the other", "bootpart=2\n", true, "", false, true},
      {"boot setting unreadable keeps the running one", "bootpart=\n", true, "", true, false},
      {"boot setting with a space is read trimmed", "bootpart= 2 \n", true, "", false, true},
      {"boot setting not exactly 1 or 2", "bootpart=01\n", true, "", true, false},
      {"running 3, boot part 1", "running=3\nbootpart=1\n", true, "", true, false},
      {"Paper Pro Move", "machine=Chiappa\n", true, "", true, false},
      {"another family member", "machine=imx8-Tatsu-board\n", true, "", true, false},
      {"outside the family comes first", "machine=reMarkable 2.0\notherver=\nswu=1\n", false, family, false,
       true, true},
      {"no machine", "machine=\n", false, family, true, false},
      {"nothing on the other partition", "otherver=\n", false, nothing, true, false},
      {"running version too old", "runver=3.20.0.1\notherver=3.25.0.1\n", false, old, true, false},
      {"other version too old", "otherver=3.21.9\n", false, old, true, false},
      {"3.22 exactly is new enough", "runver=3.22\notherver=3.22.0.0\n", true, "", true, false},
      {"unreadable running version is too old", "runver=\n", false, old, true, false},
      {"update pending wins over the boot setting", "swu=1\n", false, midUpdate, false, true, true},
      {"update pending with the boot setting on the other", "swu=1\nbootpart=2\n", false, midUpdate, false,
       true, true},
      {"update status must be exactly 1", "swu=01\n", true, "", true, false},
      {"update status trimmed", "swu= 1\n", false, midUpdate, false, true, true},
      {"update being written: no switch, whatever the other partition shows", "swu=7\n", false, writing, true,
       false},
      {"the family rule still comes first while writing", "machine=\nswu=7\n", false, family, true, false},
      {"failed update status is idle", "swu=3\n", true, "", true, false},
      {"below 3.22 root_part names the next start", "runver=3.20.0.1\nrootpart=b\nbootpart=1\n", false, old,
       false, true},
      {"below 3.22 root_part a", "runver=3.21.2\nrunning=3\nrootpart=a\nbootpart=2\n", false, old, true,
       false},
      {"below 3.22 without root_part keeps the running one", "runver=3.20.0.1\nbootpart=2\n", false, old,
       true, false},
      {"from 3.22 root_part is not read", "rootpart=b\n", true, "", true, false},
      {"a later line of the same key wins", "otherver=3.21\notherver=3.24.0.1\n", true, "", true, false},
      {"lines without = are ignored", "garbage line\n== x\n", true, "", true, false},
  };
  for (const auto& c : cases) {
    auto info = deriveOsInfo(base + c.extra);
    // Asserted, not just expected, because the lines below index both partitions and would read
    // through an empty optional.
    ASSERT_TRUE(info.parts.has_value()) << c.name;
    ASSERT_EQ(info.parts->size(), 2u) << c.name;
    EXPECT_EQ(info.canSwitch, c.canSwitch) << c.name;
    EXPECT_EQ(info.reason, c.reason) << c.name;
    EXPECT_EQ(info.updatePending, c.pending) << c.name;
    // Index 0 is partition 2 and index 1 is partition 3, whichever of them is running.
    const auto &a = (*info.parts)[0], &b = (*info.parts)[1];
    EXPECT_EQ(a.nextBoot, c.nextA) << c.name;
    EXPECT_EQ(b.nextBoot, c.nextB) << c.name;
    EXPECT_EQ(a.appload, "") << c.name;
  }
}

TEST(OsInfo, PartitionBeingWrittenShowsNoVersion) {
  auto info = deriveOsInfo(base + "swu=7\n");
  ASSERT_TRUE(info.parts.has_value());
  EXPECT_EQ((*info.parts)[0].version, "3.22.0.5");
  EXPECT_EQ((*info.parts)[1].version, "");
  EXPECT_FALSE(info.updatePending);
}

// The input names versions by role, the result by partition. With 3 running, runver goes to B and
// otherver to A, the reverse of the base text. Boot part 1 then makes A the next start although B
// is running.
TEST(OsInfo, RunningPartitionGivesLabelsAndVersions) {
  auto info =
      deriveOsInfo("machine=Ferrari\nrunning=3\nrunver=3.24.0.1\notherver=3.22.0.5\nbootpart=1\nswu=0\n");
  ASSERT_TRUE(info.parts);
  const auto &a = (*info.parts)[0], &b = (*info.parts)[1];
  EXPECT_EQ(a.label, "A");
  EXPECT_EQ(a.number, 2);
  EXPECT_EQ(a.version, "3.22.0.5");
  EXPECT_FALSE(a.running);
  EXPECT_TRUE(a.nextBoot);
  EXPECT_EQ(b.label, "B");
  EXPECT_EQ(b.number, 3);
  EXPECT_EQ(b.version, "3.24.0.1");
  EXPECT_TRUE(b.running);
  EXPECT_FALSE(b.nextBoot);
}

TEST(OsInfo, UnknownRunningPartitionListsNothing) {
  // The value must be exactly 2 or 3: 2x is not read as 2, and 1 is no software partition here
  // even though it is a valid boot part.
  for (std::string running : {"", "1", "4", "2x", "p2", " "}) {
    auto info = deriveOsInfo("machine=Ferrari\nrunning=" + running + "\nrunver=3.22\notherver=3.23\nswu=1\n");
    EXPECT_FALSE(info.parts) << running;
    EXPECT_FALSE(info.canSwitch) << running;
    // The unknown partition wins over the pending update as the reason, but the pending flag
    // itself is still set from swu=1.
    EXPECT_EQ(info.reason, unknown) << running;
    EXPECT_TRUE(info.updatePending) << running;
    auto j = toJson(info);
    EXPECT_TRUE(j["parts"].is_null());
    EXPECT_EQ(j["reason"], unknown);
  }
}

// Compares the whole text, so the order of the keys counts as well. An empty reason drops its key,
// while an empty appload keeps its own.
TEST(OsInfo, JsonLeavesOutAnEmptyReason) {
  auto j = toJson(deriveOsInfo(base));
  EXPECT_EQ(
      j.dump(),
      R"({"parts":[{"label":"A","number":2,"version":"3.22.0.5","running":true,"nextBoot":true,"appload":""},)"
      R"({"label":"B","number":3,"version":"3.23.0.1","running":false,"nextBoot":false,"appload":""}],)"
      R"("updatePending":false,"canSwitch":true})");
}

// The trimmed output must be the one word and nothing else. Two lines match neither answer, and
// whatever is not understood gives an empty string instead of no.
TEST(OsInfo, VellumAnswers) {
  EXPECT_EQ(apploadAnswer("OK\n"), "yes");
  EXPECT_EQ(apploadAnswer("  BAD \n"), "no");
  EXPECT_EQ(apploadAnswer("NOVELLUM\n"), "");
  EXPECT_EQ(apploadAnswer(""), "");
  EXPECT_EQ(apploadAnswer("OK\nBAD\n"), "");
}

// A known marker at the start of the output selects a fixed sentence, and the script's own
// details, such as the e2fsck code, are dropped. Other output is trimmed and appended to the
// general sentence; with no output, that sentence stands alone without a trailing space.
TEST(OsSwitch, ErrorsFromTheScript) {
  EXPECT_EQ(
      switchError("UNHEALTHY: the other partition failed its check (e2fsck 4)\n").text,
      "The other software version didn't pass its safety check, so nothing was changed. The tablet will keep "
      "starting the version it runs now.");
  auto e = switchError("Could not open device /dev/mmcblk0boot1\n");
  EXPECT_TRUE(e.friendly);
  EXPECT_EQ(e.text,
            "Couldn't change which version starts next, so nothing was changed. Could not open device "
            "/dev/mmcblk0boot1");
  EXPECT_EQ(switchError("WRITING: an update is being written to the other partition\n").text, writing);
  EXPECT_EQ(switchError("").text, "Couldn't change which version starts next, so nothing was changed.");
}

// Accepts two to four groups of digits joined by single dots.
TEST(OsCheck, TypedVersions) {
  for (const char* ok : {"3.29", "3.29.0.153", "3.29.0", "10.0.0.0", "0.0"})
    EXPECT_TRUE(versionTyped(ok)) << ok;
  // Nothing is trimmed or cut off first: a trailing space or newline is enough to refuse the text,
  // and so is a letter, a quote or a fifth group.
  for (const char* bad : {"", "3", "3.29.0.153.1", "v3.29", "3.29a", "3..29", ".3.29", "3.29.", "3,29",
                          "3.29 ", "3.29\n", "3.29'; reboot; '"})
    EXPECT_FALSE(versionTyped(bad)) << bad;
}

TEST(OsCheck, ReadsVellumsAnswer) {
  const std::string finish = "The check didn't finish. Connect the tablet to Wi-Fi and try again.";
  const std::string setUp =
      "Set up your tablet first: this check uses the package manager that Set up installs.";
  struct Case {
    const char* name;
    std::string output;
    // When this is set, the fields below are not compared, because a failed check carries no
    // answer.
    std::string error;  // empty: an answer
    bool compatible = false;
    std::vector<std::string> blocked{};
    bool fresh = false;
  };
  // A line that starts with x and a space, once trimmed, names a blocking package, so "  x
  // appload" counts while "  + xovi" and "xovi" do not. Blocking names are an answer even without
  // an RC line. With no names, RC=0 means compatible, and RC=1 or no RC line means the check did
  // not finish. NOVELLUM overrides everything else in the output.
  const Case cases[] = {
      {"compatible and fresh",
       "FRESH\nChecking...\n  + appload\nAll packages are compatible.\nRC=0\n",
       "",
       true,
       {},
       true},
      {"compatible offline", "Checking...\nRC=0\n", "", true, {}, false},
      {"two blocking",
       "FRESH\n  x appload\n  + xovi\n  x tripletap\nRC=1\n",
       "",
       false,
       {"appload", "tripletap"},
       true},
      {"blocking even without RC", "  x appload\n", "", false, {"appload"}, false},
      {"x without a space is no package", "xovi\nRC=1\n", finish},
      {"failed without a name", "ERROR: something\nRC=1\n", finish},
      {"no output", "", finish},
      {"no vellum", "NOVELLUM\n", setUp},
      {"no vellum wins over the rest", "FRESH\n  x appload\nRC=0\nNOVELLUM\n", setUp},
      {"FRESH only as a whole line", "  FRESH  \nnot FRESH\nRC=0\n", "", true, {}, true},
  };
  for (const auto& c : cases) {
    auto r = readCheck(c.output);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
      EXPECT_TRUE(r.error().friendly) << c.name;
      // The comparisons below read the result's value, which does not exist after an error.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->compatible, c.compatible) << c.name;
    EXPECT_EQ(r->blocked, c.blocked) << c.name;
    EXPECT_EQ(r->fresh, c.fresh) << c.name;
  }
}

}  // namespace
}  // namespace iw::versions
