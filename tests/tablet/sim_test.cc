// The simulated tablet itself: its paths, its system root and its faults, as
// OpenSSH's own client sees them.
#include <gtest/gtest.h>

#include <chrono>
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
