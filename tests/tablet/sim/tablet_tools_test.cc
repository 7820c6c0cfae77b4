// The simulated tablet's Vellum, xovi and systemd answer as the real tools
// do: the output and exit status of each call the tablet scripts rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sim_fixture.h"

namespace iw::test {
namespace {

using namespace std::chrono_literals;

struct Result {
  int rc;
  std::string out;  // standard output and error
  // Matches whole lines only. The newline put in front lets the first line of the output match
  // too, and the one after it rules out a longer line: with out "up\n", has("up") is true and
  // has("u") is false. A last line that lacks its newline does not match.
  bool has(const std::string& line) const {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
};

class TabletTools : public SharedSimTest {
 protected:
  // Runs before each test through SetUp, since the suite shares one tablet and packages, releases
  // or a software version left by one test would reach the next. A failed ASSERT leaves only this
  // function; when SetUp made the call, gtest then skips the test body.
  void prepare() override {
    SharedSimTest::prepare();
    // a Vellum release published by a test, downloads withdrawn or damaged
    shell("rm -rf " + q(sim_->state + "/www") + " " + q(sim_->state + "/www-faults"));
    ASSERT_EQ(sim_->ctl("repository", "reset"), 0);
    ASSERT_EQ(sim_->ctl("online"), 0);
    ASSERT_EQ(sim_->ctl("fresh"), 0);
    ASSERT_EQ(sim_->ctl("software", "3.22.0.5"), 0);
  }
  // Runs a command on the tablet from the home folder with Vellum on the path.
  static Result run(const std::string& cmd) {
    Result r;
    // The braces let one 2>&1 cover every command in cmd, which matters because ssh() discards the
    // client's own standard error. The newline before the closing brace ends cmd, so callers need
    // no final semicolon. The status is that of the last command run.
    r.rc =
        sim_->ssh("export PATH=$PATH:/home/root/.vellum/bin; cd /home/root; { " + cmd + "\n} 2>&1", &r.out);
    return r;
  }
  // Reads a file on the host, not through ssh. A file that cannot be opened gives an empty string.
  static std::string slurpFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string bootID() { return run("cat /proc/sys/kernel/random/boot_id").out; }
  // The word "none" tells a screen that is not running from a call that brought no answer, which
  // would be empty.
  static std::string screenPid() { return run("pidof xochitl || echo none").out; }
};

// A macro, so that a failure is reported at the caller's line. It names r twice: a run(...) passed
// in directly is run once for the check and again for the message if the check fails.
#define EXPECT_LINE(r, line) EXPECT_TRUE((r).has(line)) << "missing: " << (line) << "\n" << (r).out

TEST_F(TabletTools, ScreenThatKeepsRestartingRestartsTheTabletUnlessItsFailuresAreReset) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  ASSERT_EQ(sim_->ctl("addon", "foo", "qmd", "crash"), 0);
  const std::string boot = bootID();
  // Forgetting the failed starts every second keeps the tablet up.
  auto held =
      run("xovi/start; for i in 1 2 3 4 5 6; do sleep 1; systemctl reset-failed xochitl; done; echo up");
  EXPECT_EQ(held.rc, 0) << held.out;
  // The exact match also shows that neither xovi/start nor the six resets print anything.
  EXPECT_EQ(held.out, "up\n");
  EXPECT_EQ(bootID(), boot);
  // Takes xovi out again, so that the second half begins from the normal screen.
  ASSERT_EQ(run("xovi/stock").rc, 0);

  // Left alone, the fifth start within 10 minutes restarts the tablet.
  run("xovi/start; sleep 30");
  std::string after;
  // Polls up to 100 times, 200 ms apart, so 20 s plus the time of the calls. While the tablet is
  // down the answer is empty, which must not be taken for a new boot identity.
  for (int i = 0; i < 100 && (after.empty() || after == boot); ++i) {
    std::this_thread::sleep_for(200ms);
    after = bootID();
  }
  EXPECT_NE(after, boot);
  EXPECT_FALSE(after.empty());
  // The message was written before the restart, so it is in the journal of the previous boot,
  // hence -b -1.
  auto journal = run("journalctl -b -1 -u xochitl --no-pager");
  EXPECT_NE(journal.out.find("xochitl.service: Start limit hit; rebooting."), std::string::npos)
      << journal.out;
  // xovi's drop-in does not outlive the restart: the normal screen is back.
  std::string maps;
  // While xochitl has no process, && skips grep and the output stays empty, so the loop goes on.
  // With no match, grep -c prints 0 but exits with 1, which is why the text is compared and not
  // the status.
  for (int i = 0; i < 50 && maps != "0\n"; ++i) {
    std::this_thread::sleep_for(200ms);
    maps = run("p=$(pidof xochitl) && grep -c xovi /proc/$p/maps").out;
  }
  EXPECT_EQ(maps, "0\n");
}

TEST_F(TabletTools, AddIsRefusedUntilAnUpgradeSyncsTheSoftwareVersion) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  ASSERT_EQ(sim_->ctl("software", "3.23.0.1"), 0);
  auto refused = run("vellum add tripletap");
  EXPECT_EQ(refused.rc, 1);
  EXPECT_LINE(refused, "OS upgraded (3.22.0.5 -> 3.23.0.1).");

  // Standard input is empty, so a question from the command could not leave the test waiting for
  // an answer.
  auto up = run("vellum upgrade -y </dev/null");
  EXPECT_EQ(up.rc, 0) << up.out;
  // Compared as a whole, so an extra line or another order fails as well. The remarkable-os line
  // stands outside the (1/1) count.
  EXPECT_EQ(up.out,
            "OS upgraded (3.22.0.5 -> 3.23.0.1). Checking package compatibility...\n"
            "All packages have compatible versions. Preparing upgrade...\n"
            "Upgrading remarkable-os (3.22.0.5 -> 3.23.0.1)\n"
            "(1/1) Upgrading appload (0.5.0-r1 -> 0.5.1-r1)\n"
            "OK: 3 MiB in 7 packages\n"
            "OS version synced to 3.23.0.1\n");
  // The file holds the version without a newline at its end.
  EXPECT_EQ(run("cat .vellum/state/osver").out, "3.23.0.1");
  EXPECT_EQ(run("vellum add tripletap").rc, 0);
}

TEST_F(TabletTools, IncompatibleListOnlyAfterASoftwareChangeAndOnlyForSoftwareBoundPackages) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  ASSERT_EQ(sim_->ctl("addon", "free", "so", "os=*"), 0);  // no dependency on the software version
  ASSERT_EQ(sim_->ctl("addon", "foo", "qmd,so"), 0);       // its only release is for 3.22
  // Unchanged software: a plain upgrade, whatever later software lacks.
  auto same = run("vellum upgrade --simulate");
  EXPECT_EQ(same.rc, 0);
  EXPECT_EQ(same.out, "No packages to upgrade.\n");

  ASSERT_EQ(sim_->ctl("software", "3.24.0.1"), 0);
  for (const char* cmd : {"vellum upgrade -y </dev/null", "vellum upgrade --simulate"}) {
    SCOPED_TRACE(cmd);
    auto blocked = run(cmd);
    EXPECT_EQ(blocked.rc, 1);
    EXPECT_EQ(blocked.out,
              "OS upgraded (3.22.0.5 -> 3.24.0.1). Checking package compatibility...\n"
              "These packages have no version compatible with OS 3.24.0.1:\n"
              "  - appload\n"
              "  - foo\n"
              "\n"
              "Either wait for them to be updated, or remove them with 'vellum del <package>'.\n"
              "Then run 'vellum upgrade' again.\n");
  }
  EXPECT_EQ(run("cat .vellum/state/osver").out, "3.22.0.5");
}

TEST_F(TabletTools, UpgradeSimulateShowsApksLinesFromTheCachedIndex) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  ASSERT_EQ(sim_->ctl("release", "appload", "0.5.2-r1", "3.22"), 0);
  ASSERT_EQ(sim_->ctl("release", "xovi", "0.3.4-r1", "*"), 0);
  // Published, but the tablet knows only once its index is refreshed.
  EXPECT_EQ(run("vellum upgrade --simulate").out, "No packages to upgrade.\n");
  // Only this refresh lies between the "No packages to upgrade." above and the two upgrades listed
  // next.
  ASSERT_EQ(run("vellum update").rc, 0);
  auto sim = run("vellum upgrade --simulate");
  EXPECT_EQ(sim.rc, 0);
  // xovi comes first although appload's release was published before it. Simulating installs
  // nothing: the real upgrade below still starts from 0.5.0-r1.
  EXPECT_EQ(sim.out,
            "(1/2) Upgrading xovi (0.3.3-r1 -> 0.3.4-r1)\n"
            "(2/2) Upgrading appload (0.5.0-r1 -> 0.5.2-r1)\n");
  auto only = run("vellum upgrade -y appload </dev/null");
  EXPECT_EQ(only.rc, 0);
  EXPECT_LINE(only, "(1/1) Upgrading appload (0.5.0-r1 -> 0.5.2-r1)");
  // Naming appload above left xovi alone, so its upgrade is still due and is now counted as (1/1).
  EXPECT_EQ(run("vellum upgrade --simulate").out, "(1/1) Upgrading xovi (0.3.3-r1 -> 0.3.4-r1)\n");
}

TEST_F(TabletTools, OfflineOnlyUpdateNeedsTheNetwork) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  ASSERT_EQ(run("vellum del appload").rc, 0);  // its package files stay in the cache
  ASSERT_EQ(sim_->ctl("offline"), 0);

  auto update = run("vellum update");
  EXPECT_EQ(update.rc, 1);
  EXPECT_LINE(update,
              "ERROR: https://packages.vellum.invalid/aarch64/APKINDEX.tar.gz: network error (check Internet "
              "connection and firewall)");
  auto check = run("vellum check-os 3.23.0.1");
  EXPECT_EQ(check.rc, 0) << check.out;
  EXPECT_LINE(check, "All packages are compatible.");
  auto add = run("vellum add appload");
  EXPECT_EQ(add.rc, 0) << add.out;
  // Four packages, because the removal took the dependencies along: xovi, xovi-extensions and
  // qt-resource-rebuilder come back with appload, which is installed last.
  EXPECT_LINE(add, "(4/4) Installing appload (0.5.0-r1)");

  // A package file that was never downloaded needs the network.
  ASSERT_EQ(sim_->ctl("online"), 0);
  ASSERT_EQ(sim_->ctl("release", "xovi", "0.3.4-r1", "*"), 0);
  // The order matters: the index must learn of 0.3.4-r1 while online, and the network must go
  // before the package itself is fetched. Otherwise the upgrade would find nothing to do, or would
  // succeed.
  ASSERT_EQ(run("vellum update").rc, 0);
  ASSERT_EQ(sim_->ctl("offline"), 0);
  auto up = run("vellum upgrade -y </dev/null");
  EXPECT_EQ(up.rc, 1);
  EXPECT_LINE(up, "ERROR: xovi-0.3.4-r1: network error (check Internet connection and firewall)");
  // The 0 in the pattern keeps xovi-extensions-0.2.0-r1 out of the result. The failed upgrade
  // leaves the old version installed.
  EXPECT_EQ(run("vellum info | grep ^xovi-0").out, "xovi-0.3.3-r1\n");
}

TEST_F(TabletTools, DelKeepsWhatIsNeededAndTakesOrphansAndDependants) {
  struct Case {
    const char* name;
    const char* cmd;
    std::vector<std::string> lines;  // in the output
    std::vector<std::string> gone;   // packages no longer installed
    std::vector<std::string> kept;   // packages still installed
  };
  const Case cases[] = {
      {"needed by another requested package",
       "vellum del foo",
       {"World updated, but the following packages are not removed due to:", "  foo: bar"},
       {},
       {"foo", "bar"}},
      {"dependants recursively",
       "vellum del -r foo",
       {"(1/2) Purging bar (1.0.0-r1)", "(2/2) Purging foo (1.0.0-r1)"},
       {"foo", "bar"},
       {"appload", "xovi"}},
      {"orphaned dependencies go along",
       "vellum del -r appload",
       {"(1/6) Purging bar (1.0.0-r1)", "(6/6) Purging xovi (0.3.3-r1)"},
       {"appload", "foo", "bar", "xovi", "xovi-extensions", "qt-resource-rebuilder"},
       {"mount-utils", "remarkable-os"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes packages, so each starts afresh and builds the same chain: bar needs foo,
    // and foo needs appload.
    prepare();
    ASSERT_EQ(sim_->ctl("appload"), 0);
    ASSERT_EQ(sim_->ctl("addon", "foo", "qmd", "needs=appload"), 0);
    ASSERT_EQ(sim_->ctl("addon", "bar", "so", "needs=foo"), 0);
    auto r = run(c.cmd);
    // Even the first case, in which nothing is removed, exits with 0. The status alone does not
    // tell whether a package went, so the output and the package database are checked too.
    EXPECT_EQ(r.rc, 0) << r.out;
    for (const auto& l : c.lines) EXPECT_LINE(r, l);
    // The P: lines of apk's database hold the bare package names, one to a line.
    auto names = run("sed -n 's/^P://p' .vellum/lib/apk/db/installed").out;
    for (const auto& n : c.gone)
      EXPECT_EQ(names.find("\n" + n + "\n"), std::string::npos) << n << "\n" << names;
    // The newlines on both sides keep "xovi" from being found inside "xovi-extensions".
    for (const auto& n : c.kept) EXPECT_NE(("\n" + names).find("\n" + n + "\n"), std::string::npos) << n;
  }
  // Looks at what the last case left behind, so the case that removes appload with all its
  // dependants and dependencies has to stay last in the table.
  EXPECT_EQ(run("ls xovi/extensions.d").out, "");  // the purged files are gone too
}

TEST_F(TabletTools, VellumReadsTheVersionFromOsReleaseNotUpdateConf) {
  ASSERT_EQ(sim_->ctl("vellum"), 0);
  ASSERT_EQ(sim_->ctl("software", "3.23.0.1"), 0);
  const std::string conf = sim_->sysroot + "/usr/share/remarkable/update.conf";
  EXPECT_EQ(slurpFile(conf), "[General]\nREMARKABLE_RELEASE_VERSION=3.23.0.1\n");
  // REMARKABLE_RELEASE_VERSION is not what Vellum reads; a RELEASE_VERSION line would be.
  { std::ofstream(conf) << "REMARKABLE_RELEASE_VERSION=3.22.0.5\n"; }
  auto r = run("vellum add xovi");
  EXPECT_EQ(r.rc, 1);
  EXPECT_LINE(r, "OS upgraded (3.22.0.5 -> 3.23.0.1).");
  { std::ofstream(conf) << "RELEASE_VERSION=3.22.0.5\n"; }
  EXPECT_EQ(run("vellum add xovi").rc, 0);
}

TEST_F(TabletTools, RebuildHashtableLeavesTheScreenOff) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  auto r = run("xovi/rebuild_hashtable");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out,
            "[qmldiff]: Hashtab saved to /home/root/xovi/exthome/qt-resource-rebuilder/hashtab\n"
            "Hashtab rebuilt. To start xovi, run xovi/start.\n");
  EXPECT_EQ(screenPid(), "none\n");
  EXPECT_EQ(run("cat xovi/exthome/qt-resource-rebuilder/hashtab").out, "hashtab for 3.22.0.5\n");

  // Removed by hand, without Vellum, to leave the script without the extension it needs.
  ASSERT_EQ(run("rm xovi/extensions.d/qt-resource-rebuilder.so").rc, 0);
  auto without = run("xovi/rebuild_hashtable");
  EXPECT_EQ(without.rc, 1);
  EXPECT_TRUE(without.out.starts_with("Please install qt-resource-rebuilder")) << without.out;
}

TEST_F(TabletTools, StartAndStockActOnTheServicesAndPrintNothing) {
  ASSERT_EQ(sim_->ctl("appload"), 0);
  auto stock0 = screenPid();
  // No drop-in in place: stock restarts nothing.
  auto idle = run("xovi/stock");
  EXPECT_EQ(idle.rc, 0);
  EXPECT_EQ(idle.out, "");
  // The same process number means that the screen was not restarted.
  EXPECT_EQ(screenPid(), stock0);

  auto start = run("xovi/start");
  EXPECT_EQ(start.rc, 0);
  EXPECT_EQ(start.out, "");
  // Here grep's count is thrown away and only its status is used: "xovi" is printed if the running
  // screen has mapped a file with xovi in its path.
  EXPECT_EQ(run("p=$(pidof xochitl) && grep -c xovi /proc/$p/maps >/dev/null && echo xovi").out, "xovi\n");
  EXPECT_LINE(run("systemctl cat xochitl"), "Environment=\"LD_PRELOAD=/home/root/xovi/xovi.so\"");
  auto stock = run("xovi/stock");
  EXPECT_EQ(stock.rc, 0);
  EXPECT_EQ(stock.out, "");
  EXPECT_EQ(run("p=$(pidof xochitl) && grep -c xovi /proc/$p/maps").out, "0\n");

  // Without xovi-extensions there are no services to act on.
  ASSERT_EQ(run("rm -rf xovi/services && xovi/start").rc, 0);
  EXPECT_EQ(run("systemctl cat xochitl | grep -c LD_PRELOAD").out, "0\n");
}

TEST_F(TabletTools, PackageLayout) {
  ASSERT_EQ(sim_->ctl("appload", "tripletap"), 0);
  // The folder does not tell the owner: start, stock and rebuild_hashtable all lie in
  // /home/root/xovi, but none of them belongs to the xovi package.
  const std::pair<const char*, const char*> owners[] = {
      {"/home/root/xovi/xovi.so", "xovi-0.3.3-r1"},
      {"/home/root/xovi/start", "xovi-extensions-0.2.0-r1"},
      {"/home/root/xovi/stock", "xovi-extensions-0.2.0-r1"},
      {"/home/root/xovi/rebuild_hashtable", "qt-resource-rebuilder-0.4.1-r1"},
      {"/home/root/xovi/extensions.d/appload.so", "appload-0.5.0-r1"},
      {"/home/root/xovi-tripletap/tripletap", "tripletap-0.1.2-r1"},
      {"/home/root/.vellum/bin/mount-rw", "mount-utils-0.1.0-r1"},
  };
  for (auto [file, owner] : owners) {
    auto r = run(std::string("vellum info -W ") + file);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, std::string(file) + " is owned by " + owner + "\n");
  }
  // The hash table is written by rebuild_hashtable rather than installed, so no package owns it.
  auto none = run("vellum info -W /home/root/xovi/exthome/qt-resource-rebuilder/hashtab");
  EXPECT_EQ(none.rc, 1);
  EXPECT_EQ(none.out,
            "ERROR: /home/root/xovi/exthome/qt-resource-rebuilder/hashtab: Could not find owner package\n");
  EXPECT_EQ(run("ls -d xovi/services/*/").out, "xovi/services/xochitl/\n");
  EXPECT_EQ(run("systemctl is-enabled xovi-tripletap").out, "enabled\n");
  EXPECT_EQ(run("grep -c 'D:.*remarkable-os>=3.20 remarkable-os<3.23' .vellum/lib/apk/db/installed").out,
            "1\n");
}

TEST_F(TabletTools, BootstrapChecksTheVellumItDownloads) {
  const std::string fetch =
      "wget -q -O bootstrap.sh "
      "https://github.com/vellum-dev/vellum-cli/releases/download/v0.3.2/bootstrap.sh && bash bootstrap.sh "
      "</dev/null";
  auto ok = run(fetch);
  EXPECT_EQ(ok.rc, 0) << ok.out;
  EXPECT_LINE(ok, "(1/1) Installing mount-utils (0.1.0-r1)");
  EXPECT_EQ(run("cat .vellum/etc/apk/world").out, "remarkable-os\nrmpp\nmount-utils\n");

  ASSERT_EQ(sim_->ctl("fresh"), 0);
  // The address in fetch still names the v0.3.2 bootstrap, so only the newest published release
  // has changed between the two runs.
  ASSERT_EQ(sim_->ctl("vellum-release", "v0.3.3"), 0);
  auto old = run(fetch);
  EXPECT_EQ(old.rc, 1);
  EXPECT_NE(old.out.find("SHA256 verification failed for /tmp/"), std::string::npos) << old.out;
  // The earlier "fresh" makes this meaningful, as the first run had installed Vellum. A failed
  // check must leave no program behind.
  EXPECT_NE(run("test -e .vellum/bin/vellum").rc, 0);
}

// --offline DIR takes the release's files from DIR and still checks each
// against the bootstrap's own digests.
TEST_F(TabletTools, OfflineBootstrapChecksEachFileItIsGiven) {
  ASSERT_EQ(sim_->ctl("vellum-release", "v0.3.3"), 0);
  // set -e ends the shell at the first download that fails, so the bootstrap never runs on a
  // partial folder. The folder is made anew each time, so no file of an earlier attempt is reused.
  const std::string get =
      "set -e; rm -rf off; mkdir off; G=https://github.com/vellum-dev;"
      "wget -q -O bootstrap.sh $G/vellum-cli/releases/download/v0.3.2/bootstrap.sh;"
      "wget -q -O off/vellum-linux-aarch64 $G/vellum-cli/releases/download/v0.3.2/vellum-linux-aarch64;"
      "wget -q -O off/apk-aarch64 $G/apk-tools/releases/download/v3.0.0-vellum.2/apk-aarch64;"
      "wget -q -O off/packages.rsa.pub "
      "https://raw.githubusercontent.com/vellum-dev/vellum/main/keys/packages.rsa.pub;";
  // The newest release's program is not the one this bootstrap was made with.
  auto newer = run(get +
                   "wget -q -O off/vellum-linux-aarch64 $G/vellum-cli/releases/download/v0.3.3/"
                   "vellum-linux-aarch64; bash bootstrap.sh --offline off </dev/null");
  EXPECT_EQ(newer.rc, 1);
  EXPECT_NE(newer.out.find("SHA256 verification failed for "), std::string::npos) << newer.out;
  EXPECT_NE(newer.out.find("/vellum-linux-aarch64\n"), std::string::npos) << newer.out;
  EXPECT_NE(run("test -e .vellum/bin/vellum").rc, 0);

  // The damage applies to later downloads, so get has to run again to put the bad key into the
  // folder.
  ASSERT_EQ(sim_->ctl("download", "raw.githubusercontent.com/vellum-dev/vellum/main/keys/packages.rsa.pub",
                      "damaged"),
            0);
  auto key = run(get + "bash bootstrap.sh --offline off </dev/null");
  EXPECT_EQ(key.rc, 1);
  EXPECT_NE(key.out.find("/packages.rsa.pub\n"), std::string::npos) << key.out;
  EXPECT_NE(run("test -e .vellum/bin/vellum").rc, 0);

  ASSERT_EQ(
      sim_->ctl("download", "raw.githubusercontent.com/vellum-dev/vellum/main/keys/packages.rsa.pub", "-"),
      0);
  // set -e from get still holds here: a failing bootstrap ends the shell before rm, whose own
  // status would otherwise hide the failure.
  auto good = run(get + "bash bootstrap.sh --offline off </dev/null; rm -rf off");
  EXPECT_EQ(good.rc, 0) << good.out;
  EXPECT_LINE(good, "(1/1) Installing mount-utils (0.1.0-r1)");
  // v0.3.3 is still the newest release published, so v0.3.2 here shows that the program came from
  // the given folder.
  EXPECT_EQ(
      run("sed -n 2p .vellum/bin/vellum").out,
      "# Vellum v0.3.2 on the simulated tablet: the stand-in of the simulator that runs this tablet.\n");
}

}  // namespace
}  // namespace iw::test
