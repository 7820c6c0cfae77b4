// The simulated tablet itself: its paths, its system root and its faults, as
// OpenSSH's own client sees them.
#include <gtest/gtest.h>

#include <chrono>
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
