// The simulated tablet itself: its paths, its system root and its faults, as
// OpenSSH's own client sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sim_fixture.h"

namespace iw::test {
namespace {

using SimTabletTest = SharedSimTest;

TEST_F(SimTabletTest, LooksLikeTheTablet) {
  std::string out;
  ASSERT_EQ(sim_->ssh("uname -m; pwd; ls -a /home/root; cat /proc/sys/kernel/random/boot_id", &out), 0);
  EXPECT_TRUE(out.starts_with("aarch64\n/home/root\n")) << out;
  EXPECT_NE(out.find("xovi\n"), std::string::npos) << out;
  EXPECT_NE(out.find(".vellum\n"), std::string::npos) << out;
  // the tablet's folder is the simulator's, seen from both sides
  { std::ofstream(sim_->home + "/marker") << "here"; }
  ASSERT_EQ(sim_->ssh("cat /home/root/marker", &out), 0);
  EXPECT_EQ(out, "here");
  std::string machine;
  std::getline(std::ifstream(sim_->sysroot + "/sys/devices/soc0/machine"), machine);
  EXPECT_EQ(machine, "Ferrari");
}

// The tablet's own userland: BusyBox's applets with the tablet's options,
// bash as bash, /bin/sh BusyBox's ash, and none of the host's GNU tools.
TEST_F(SimTabletTest, RunsTheTabletsBusyBoxUserland) {
  struct Case {
    const char* command;
    int rc;
    const char* output;  // a part of the output ("" for none to check)
  };
  const Case cases[] = {
      {"command -v timeout || echo absent", 0, "absent"},
      {"command -v base64 || echo absent", 0, "absent"},
      {"head -1 /etc/passwd", 1, "invalid option"},
      {"head -n 1 /etc/passwd", 0, "root:"},
      {"mkdir -p /tmp/iw-e/x && find /tmp/iw-e -depth -type d -empty -delete; r=$?; rm -rf /tmp/iw-e; exit "
       "$r",
       1, "unrecognized: -delete"},
      {"find /home/root -maxdepth 0 -printf %p", 1, "unrecognized: -printf"},
      {"echo a | xargs -0 echo", 1, "invalid option"},
      {"free -m | sed -n 2p | awk '{ exit !($2 > 100000) }'", 0, ""},  // still KiB
      {"bash -c 'echo $BASH_VERSION'", 0, "."},
      {"d=$(mktemp -d -p /tmp) && mv -T \"$d\" \"$d.x\" && stat -c %F \"$d.x\" && rmdir \"$d.x\"", 0,
       "directory"},
      {"sleep 0.1 && sha256sum --help 2>&1 | grep -q -- -c && df -kP /home/root | head -n 1", 0,
       "1024-blocks"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(sim_->ssh("exec 2>&1; " + std::string(c.command), &out), c.rc) << c.command << "\n" << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << c.command << "\n" << out;
  }
  // /bin/sh: BusyBox's ash, unless the tablet was started with bash as sh
  const char* sh = std::getenv("INKWREN_SIM_SH");
  const bool bash = sh && std::string(sh) == "bash";
  std::string out;
  // (a second command keeps the shell from running readlink in its own place)
  ASSERT_EQ(sim_->ssh("readlink /proc/$$/exe; true", &out), 0);
  EXPECT_TRUE(out.ends_with(bash ? "/bash\n" : "/busybox\n")) << out;
  // ash's kill sends the signal, but then takes "--" for a process number
  ASSERT_EQ(
      sim_->ssh("sleep 30 & p=$!; kill -s TERM -- $p 2>&1; r=$?; wait $p; echo \"r=$r waited=$?\"", &out), 0);
  if (!bash) {
    EXPECT_NE(out.find("invalid number '--'"), std::string::npos) << out;
  }
  EXPECT_NE(out.find(bash ? "r=0 waited=143" : "r=1 waited=143"), std::string::npos) << out;
}

TEST_F(SimTabletTest, FaultsAndTheirUndoing) {
  EXPECT_EQ(sim_->ctl("badpass"), 0);
  EXPECT_NE(sim_->ssh("true"), 0);
  EXPECT_EQ(sim_->ctl("goodpass"), 0);
  EXPECT_EQ(sim_->ssh("true"), 0);

  EXPECT_EQ(sim_->ctl("refuse"), 0);
  EXPECT_NE(sim_->ssh("true"), 0);
  EXPECT_EQ(sim_->ctl("accept"), 0);
  EXPECT_EQ(sim_->ssh("true"), 0);
}

// AppLoad's folder scan as the stand-in models it: every direct subfolder,
// hidden ones too; manifest.json read first (an invalid one is not made up
// for by external.manifest.json); one QML app per id; no manifest, no app.
TEST_F(SimTabletTest, AppLoadMenuFollowsItsFolderScan) {
  namespace fs = std::filesystem;
  const fs::path apps = fs::path(sim_->home) / "xovi/exthome/appload";
  std::error_code ec;
  fs::remove_all(apps, ec);
  auto put = [&](const std::string& folder, const std::string& file, const std::string& text) {
    fs::create_directories(apps / folder);
    std::ofstream(apps / folder / file) << text;
  };
  const std::string qml = R"({"id":"notes","name":"Notes","entry":"/main.qml"})";
  const std::string ext = R"({"name":"Clock","application":"clock"})";
  put("notes", "manifest.json", qml);
  put(".notes-copy", "manifest.json", qml);  // the same id: one of the two only
  put(".staging", "manifest.json", R"({"id":"other","name":"Other","entry":"/x.qml"})");
  put("clock", "external.manifest.json", ext);
  put("both", "manifest.json", R"({"id":"both","name":"Both"})");  // no entry: invalid
  put("both", "external.manifest.json", ext);
  put("no-app", "icon.png", "");
  put(".iw-staging/inside", "external.manifest.json", ext);  // two levels down
  std::ofstream(apps / "loose.json") << ext;
  auto menu = sim_->apploadMenu();
  EXPECT_EQ(menu.erase("clock|external||Clock"), 1u);
  EXPECT_EQ(menu.erase(".staging|qml|other|Other"), 1u);
  EXPECT_EQ(menu.erase("notes|qml|notes|Notes") + menu.erase(".notes-copy|qml|notes|Notes"), 1u);
  EXPECT_TRUE(menu.empty()) << *menu.begin();
  fs::remove_all(apps, ec);
}

TEST_F(SimTabletTest, RestartTakesANewBootIdentity) {
  std::string before, after;
  ASSERT_EQ(sim_->ssh("cat /proc/sys/kernel/random/boot_id", &before), 0);
  ASSERT_EQ(sim_->ctl("restart", "1"), 0);
  EXPECT_NE(sim_->ssh("true"), 0);  // down for a moment
  int rc = -1;
  for (int i = 0; i < 100 && rc != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rc = sim_->ssh("cat /proc/sys/kernel/random/boot_id", &after);
  }
  ASSERT_EQ(rc, 0);
  EXPECT_NE(before, after);
  EXPECT_EQ(after.size(), 37u) << after;
}

TEST(SimTabletLife, StopEndsEverything) {
  std::string state, port;
  {
    SimTablet sim;
    ASSERT_TRUE(sim.ok()) << sim.error;
    state = sim.state;
    port = std::to_string(sim.port);
    ASSERT_EQ(sim.ssh("sleep 60 </dev/null >/dev/null 2>&1 & echo started", nullptr), 0);
  }
  std::string out;
  shell("ss -ltnH 'sport = :" + port + "'", &out);
  EXPECT_EQ(out, "");
  EXPECT_NE(shell("test -e " + q(state)), 0) << "state folder left behind";
}

TEST(SimTabletLife, KeyboardInteractiveOnlyVariant) {
  SimTablet sim({.kbdOnly = true, .password = "", .env = {}});
  ASSERT_TRUE(sim.ok()) << sim.error;
  EXPECT_NE(shell(std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) +
                  " -o PreferredAuthentications=password -- true 2>/dev/null"),
            0);
  EXPECT_EQ(shell(std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(sim.state) +
                  " -o PreferredAuthentications=keyboard-interactive -- true"),
            0);
}

}  // namespace
}  // namespace iw::test
