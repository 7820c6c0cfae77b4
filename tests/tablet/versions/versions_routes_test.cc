// The software partitions, switching and the update check, through the
// program's routes against the simulated tablet's two root partitions.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "versions/os.h"

namespace iw::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The helpers read the simulated tablet's own files beside the program's answers, so a test can
// check what a route really changed and not just what it said.
class Versions : public CareTest {
 protected:
  // Strips the trailing newlines, so callers compare with a bare value such as "1". An empty file
  // gives an empty string.
  std::string sys(const std::string& rel) const {
    auto s = slurp(sim->sysroot + "/" + rel);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The value is one less than the partition number the routes use: partition 2 reads as "1" here
  // and partition 3 as "2".
  std::string bootPart() const { return sys("sys/bus/mmc/devices/mmc0:0001/boot_part"); }
  // Changes with each restart of the simulated tablet. Tests compare one reading with an earlier
  // one, so the text is left as it is.
  std::string bootId() const { return slurp(sim->state + "/boot_id"); }
  // A failed answer is recorded but doesn't end the test, and an answer without info comes back as
  // an empty object.
  json os() {
    auto a = program->call("/api/os", json::object(), 90);
    EXPECT_EQ(a.value("ok", false), true) << a.dump();
    return a.value("info", json::object());
  }
  // Returns the whole answer, not just a part of it, because the tests look at both the success
  // and the refusal text.
  json switchTo(int number, bool reboot) {
    return program->call("/api/os-switch", {{"number", number}, {"reboot", reboot}}, 300);
  }
};

TEST_F(Versions, ReadsBothPartitionsWithVellumsAnswers) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "version", "3", "3.24.0.1"), 0);
  auto info = os();
  // Comparing the whole object also catches extra keys: a "reason" must not be there while
  // switching is possible.
  EXPECT_EQ(
      info,
      json::parse(
          R"({"parts":[{"label":"A","number":2,"version":"3.22.0.5","running":true,"nextBoot":true,"appload":"yes"},)"
          R"({"label":"B","number":3,"version":"3.24.0.1","running":false,"nextBoot":false,"appload":"no"}],)"
          R"("updatePending":false,"canSwitch":true})"));
  // the read-only mount of the other partition is gone again
  std::string mounts;
  // grep prints 0 when nothing matches and ls stays silent for a missing folder, so "0\n" means
  // that both the mount and its folder are gone.
  sim->ssh("grep -c iw_os_ /proc/self/mounts; ls -d /tmp/iw_os_p3 2>/dev/null", &mounts);
  EXPECT_EQ(mounts, "0\n");

  // a version with a quote in it reaches Vellum as one plain word
  ASSERT_EQ(sim->ssh("rm -f " + q(sim->state + "/parts/p3/usr/share/remarkable/update.conf") +
                     " && sed -i \"s/^IMG_VERSION=.*/IMG_VERSION=3.25'; touch \\/tmp\\/iw-quoted; '/\" " +
                     q(sim->state + "/parts/p3/etc/os-release")),
            0);
  // With update.conf removed, the version has to come from IMG_VERSION in os-release.
  info = os();
  EXPECT_EQ(info["parts"][1]["version"], "3.25'; touch /tmp/iw-quoted; '");
  EXPECT_EQ(info["parts"][1]["appload"], "no");
  // test -e fails when the file is missing, which shows that the touch inside the version text was
  // not run by a shell.
  EXPECT_NE(sim->ssh("test -e /tmp/iw-quoted"), 0);

  // On another model the partitions are still listed; just the switch is refused, with its reason.
  ASSERT_EQ(sim->ctl("os", "machine", "reMarkable 2.0"), 0);
  info = os();
  EXPECT_EQ(info["parts"].size(), 2u);
  EXPECT_EQ(info["canSwitch"], false);
  EXPECT_EQ(info["reason"], "Switching versions is only available on the Paper Pro family.");

  // Without a known running partition there is no list at all: parts is null, not an empty array.
  // The switch is refused with the same words as the reading.
  ASSERT_EQ(sim->ctl("os", "noroot"), 0);
  info = os();
  EXPECT_TRUE(info["parts"].is_null());
  EXPECT_EQ(info["reason"], "Couldn't tell which software version is running.");
  auto refused = switchTo(3, true);
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "Couldn't tell which software version is running."}}));
}

TEST_F(Versions, WithoutVellumSupportIsUnknown) {
  // An empty appload means unknown, which is distinct from "no". It doesn't stand in the way of
  // switching.
  launch({}, false);
  auto info = os();
  ASSERT_EQ(info["parts"].size(), 2u);
  EXPECT_EQ(info["parts"][0]["appload"], "");
  EXPECT_EQ(info["parts"][1]["appload"], "");
  EXPECT_EQ(info["parts"][1]["version"], "3.22.0.2");
  EXPECT_EQ(info["canSwitch"], true);
}

TEST_F(Versions, FailedSafetyCheckChangesNothing) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "unhealthy", "3"), 0);
  // Taken before the call, so that a restart at any moment after it would show as a different id.
  auto id = bootId();
  auto a = switchTo(3, true);
  EXPECT_EQ(
      a["error"],
      "The other software version didn't pass its safety check, so nothing was changed. The tablet will keep "
      "starting the version it runs now.");
  EXPECT_EQ(bootPart(), "1");
  std::this_thread::sleep_for(3s);  // a restart would have begun by now
  EXPECT_EQ(bootId(), id);

  // a partition without a version is refused by the check too
  ASSERT_EQ(sim->ctl("os", "unhealthy", "-"), 0);
  // The unhealthy mark was cleared just above, so the refusal below can come from the unreadable
  // version alone.
  ASSERT_EQ(sim->ctl("os", "version", "3", "3.23.0.4"), 0);
  // Both places a version can be read from are emptied: os-release is removed and update.conf
  // keeps a blank RELEASE_VERSION.
  ASSERT_EQ(sim->ssh("rm " + q(sim->state + "/parts/p3/etc/os-release") + " && echo RELEASE_VERSION= >" +
                     q(sim->state + "/parts/p3/usr/share/remarkable/update.conf")),
            0);
  a = switchTo(3, false);
  EXPECT_EQ(a["error"],
            "The other partition doesn't hold a software version that can be read, so there is "
            "nothing to switch to.");
  EXPECT_EQ(bootPart(), "1");
}

TEST_F(Versions, SwitchAndUndoBeforeTheRestart) {
  launch({});
  // A nonzero error count to start with, so that the reset to 0 made by the switch can be seen.
  ASSERT_EQ(sim->ssh("echo 5 >" + q(sim->sysroot + "/sys/devices/platform/lpgpr/rootb_errcnt")), 0);
  EXPECT_EQ(switchTo(3, false), (json{{"ok", true}}));
  EXPECT_EQ(bootPart(), "2");
  EXPECT_EQ(sys("sys/devices/platform/lpgpr/rootb_errcnt"), "0");
  auto info = os();
  EXPECT_EQ(info["parts"][0]["nextBoot"], false);
  EXPECT_EQ(info["parts"][1]["nextBoot"], true);
  // A switch that waits for its restart doesn't count as a pending update, so it can still be
  // undone.
  EXPECT_EQ(info["canSwitch"], true);

  // switching to the running partition undoes it, without a safety check
  ASSERT_EQ(sim->ctl("os", "unhealthy", "2"), 0);
  // Partition 2 is marked unhealthy at this point, so running the check on it would have refused
  // the undo.
  EXPECT_EQ(switchTo(2, false), (json{{"ok", true}}));
  EXPECT_EQ(bootPart(), "1");
  EXPECT_EQ(os()["parts"][0]["nextBoot"], true);

  EXPECT_EQ(switchTo(7, false)["error"],
            "Couldn't change which version starts next, so nothing was changed. bad partition");
  EXPECT_EQ(bootPart(), "1");
}

TEST_F(Versions, PendingUpdateBlocksTheSwitch) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "pending", "3.24.0.1"), 0);
  ASSERT_EQ(sim->ctl("os", "running", "2"), 0);  // the boot setting back on the running one
  auto info = os();
  EXPECT_EQ(info["updatePending"], true);
  // The pending update decides the next start here: the boot setting still reads "1", which is
  // partition 2, yet partition 3 is reported.
  EXPECT_EQ(info["parts"][1]["nextBoot"], true);
  EXPECT_EQ(info["canSwitch"], false);
  const std::string midUpdate =
      "The tablet is in the middle of installing an update. Let it finish and restart first.";
  EXPECT_EQ(info["reason"], midUpdate);
  EXPECT_EQ(switchTo(3, true)["error"], midUpdate);
  EXPECT_EQ(bootPart(), "1");
}

// While an update is written to the other partition (update status 7),
// nothing is read from it and no switch is made, with its own reason.
TEST_F(Versions, UpdateBeingWrittenBlocksTheSwitch) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "version", "3", "3.24.0.1"), 0);  // what was written so far
  ASSERT_EQ(sim->ctl("os", "status", "7"), 0);
  auto info = os();
  // The version set above must not appear: an empty one shows that the partition was left unread.
  EXPECT_EQ(info["parts"][1]["version"], "");
  // An update still being written is a state of its own, apart from one that is installed and
  // waits for a restart.
  EXPECT_EQ(info["updatePending"], false);
  EXPECT_EQ(info["canSwitch"], false);
  EXPECT_EQ(info["reason"], std::string(versions::kWritingReason));
  EXPECT_EQ(switchTo(3, false)["error"], std::string(versions::kWritingReason));
  EXPECT_EQ(bootPart(), "1");
  ASSERT_EQ(sim->ctl("os", "status", "3"), 0);  // a failed update leaves it switchable
  EXPECT_EQ(os()["canSwitch"], true);
}

// Below 3.22 the next start is root_part's, whatever the boot partition says.
TEST_F(Versions, BelowThreeTwentyTwoRootPartNamesTheNextStart) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "version", "2", "3.20.0.1"), 0);
  // Root part "b" is partition 3 and "a" is partition 2. The boot partition isn't touched in this
  // test, so the change in nextBoot follows from root_part.
  ASSERT_EQ(sim->ctl("os", "rootpart", "b"), 0);
  auto info = os();
  EXPECT_EQ(info["parts"][0]["running"], true);
  EXPECT_EQ(info["parts"][0]["nextBoot"], false);
  EXPECT_EQ(info["parts"][1]["nextBoot"], true);
  ASSERT_EQ(sim->ctl("os", "rootpart", "a"), 0);
  EXPECT_EQ(os()["parts"][0]["nextBoot"], true);
}

TEST_F(Versions, SwitchRestartsTheTabletOnTheOtherVersion) {
  launch({});
  ASSERT_EQ(sim->ctl("os", "version", "3", "3.23.0.4"), 0);
  auto id = bootId();
  EXPECT_EQ(switchTo(3, true), (json{{"ok", true}}));
  // Wait for the new id before connecting; otherwise the connection could reach the tablet before
  // it has gone down.
  ASSERT_TRUE(eventually([&] { return bootId() != id; }, 30s)) << "the tablet did not restart";
  ASSERT_TRUE(eventually([&] { return program->connect(*sim); }, 60s)) << program->log();
  auto info = os();
  EXPECT_EQ(info["parts"][1]["running"], true);
  EXPECT_EQ(info["parts"][1]["version"], "3.23.0.4");
  EXPECT_EQ(info["parts"][1]["nextBoot"], true);
  EXPECT_EQ(info["parts"][0]["version"], "3.22.0.5");
  auto st = program->call("/api/status");
  // The status has to follow the restart too: it names the version of partition 3 and asks for a
  // repair.
  EXPECT_EQ(st["status"]["os"], "3.23.0.4") << st.dump();
  EXPECT_EQ(st["status"]["needsRepair"], true) << st.dump();
}

TEST_F(Versions, UpdateCheck) {
  launch({});
  auto check = [&](const std::string& v) { return program->call("/api/os-check", {{"version", v}}, 150); };
  // Spaces and line breaks around a pasted version are ignored. When nothing stands in the way,
  // blocked is null, not an empty list.
  EXPECT_EQ(check(" 3.22.0.153 \n"),
            (json{{"ok", true}, {"compatible", true}, {"blocked", nullptr}, {"fresh", true}}));
  EXPECT_EQ(check("3.24.0.1"),
            (json{{"ok", true}, {"compatible", false}, {"blocked", {"appload"}}, {"fresh", true}}));
  // Without a network the check still gives a verdict, and fresh turns false to say so.
  ASSERT_EQ(sim->ctl("offline"), 0);
  EXPECT_EQ(check("3.22.1"),
            (json{{"ok", true}, {"compatible", true}, {"blocked", nullptr}, {"fresh", false}}));
  ASSERT_EQ(sim->ctl("online"), 0);
  const std::string typed = "Type the version number the way the tablet shows it, for example 3.29.0.153.";
  // One number is too few and five are too many; a leading letter, shell text and an empty string
  // are refused with the same hint.
  for (std::string bad : {"3", "3.29.0.153.1", "v3.29", "3.29; reboot", ""})
    EXPECT_EQ(check(bad), (json{{"ok", false}, {"error", typed}})) << bad;

  ASSERT_EQ(sim->ctl("fresh"), 0);
  EXPECT_EQ(check("3.22")["error"],
            "Set up your tablet first: this check uses the package manager that Set up installs.");
}

}  // namespace
}  // namespace iw::test
