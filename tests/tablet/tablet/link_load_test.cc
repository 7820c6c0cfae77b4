// The link under load and on a slow tablet: sessions beyond what the
// tablet's server allows wait in line on the same connection, a refused or
// slow open never redials a connection that still answers, and only an
// unanswered keep-alive declares a connection gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "care/detachstart.h"
#include "core/settings.h"
#include "sim_fixture.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SimTablet;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/// Restores the keep-alive times and settings a test changed.
class LinkLoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    linkTimes() = times_;
    settings() = saved_;
  }
  LinkTimes times_ = linkTimes();
  Settings saved_ = settings();
};

TEST_F(LinkLoadTest, SessionsBeyondTheServersLimitWaitOnTheSameConnection) {
  // OpenSSH allowing two sessions: the third open is refused while two
  // commands hold the server for longer than the old six-second limit.
  SimTablet sim({.server = "openssh", .maxSessions = 2});
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(connect(sim.addr, sim.password));
  auto link = current();
  ASSERT_TRUE(link);

  constexpr int kSlow = 2, kQuick = 6;
  std::vector<RunResult> results(kSlow + kQuick);
  std::vector<double> took(kSlow + kQuick);
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int i = 0; i < kSlow + kQuick; ++i) {
    threads.emplace_back([&, i] {
      std::string script =
          i < kSlow ? "sleep 7; echo slow " + std::to_string(i) : "echo quick " + std::to_string(i);
      results[i] = run(Context::background().withTimeout(120s), script);
      took[i] = secondsSince(t0);
    });
    if (i < kSlow) std::this_thread::sleep_for(300ms);  // the slow ones open first
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSlow + kQuick; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].status) << results[i].status.error().text;
    EXPECT_EQ(results[i].output, (i < kSlow ? "slow " : "quick ") + std::to_string(i) + "\n");
    if (i >= kSlow) EXPECT_GE(took[i], 6.5);  // waited for a slow one to end
  }
  auto after = current();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *link) << "the live connection was replaced";
  EXPECT_TRUE((*link)->alive());

  // Waiting sessions open in the order they were asked for: one slot is
  // held throughout, so the others run one at a time.
  ASSERT_EQ(sim.ssh("rm -f /home/root/order"), 0);
  std::thread holder([&] { run(Context::background(), "sleep 6"); });
  std::this_thread::sleep_for(300ms);
  std::vector<Channel> queued;
  for (int i = 0; i < 6; ++i) {
    auto ch = (*link)->openChannel();
    ch->exec("echo " + std::to_string(i) + " >> /home/root/order");
    ch->endInput();
    queued.push_back(ch);
  }
  for (auto& ch : queued) {
    auto ex = ch->wait(Context::background().withTimeout(60s));
    EXPECT_TRUE(ex) << ex.error().text;
  }
  holder.join();
  std::string order;
  ASSERT_EQ(sim.ssh("cat /home/root/order", &order), 0);
  EXPECT_EQ(order, "0\n1\n2\n3\n4\n5\n");

  // A session asked for while the line is full ends with the caller's time.
  std::thread holders[2];
  for (auto& h : holders) h = std::thread([&] { run(Context::background(), "sleep 3"); });
  std::this_thread::sleep_for(500ms);
  auto t = Clock::now();
  auto r = run(Context::background().withTimeout(1s), "echo never");
  EXPECT_LT(secondsSince(t), 2.5);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, "The tablet took too long to respond.");
  for (auto& h : holders) h.join();
  EXPECT_EQ(*current(), *link);
}

TEST_F(LinkLoadTest, OnlyAnUnansweredKeepAliveEndsTheConnection) {
  SimTablet sim;
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(connect(sim.addr, sim.password));
  auto link = *current();

  // A server that stops answering for a moment is slow, not gone: a command
  // started meanwhile waits for it, on the same connection.
  ASSERT_EQ(sim.ctl("freeze-links"), 0);
  std::thread thaw([&] {
    std::this_thread::sleep_for(2500ms);
    sim.ctl("thaw");
  });
  auto r = run(Context::background().withTimeout(60s), "echo after the pause");
  thaw.join();
  EXPECT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.output, "after the pause\n");
  EXPECT_EQ(*current(), link);

  // A quiet command on a link that stops answering for good: the keep-alive
  // finds out and the command ends; the next one reconnects.
  linkTimes().idleProbe = 2s;
  linkTimes().deadAfter = 3s;
  std::thread freeze([&] {
    std::this_thread::sleep_for(1s);
    sim.ctl("freeze-links");
  });
  auto t = Clock::now();
  r = run(Context::background().withTimeout(60s), "sleep 30");
  freeze.join();
  double gone = secondsSince(t);
  ASSERT_FALSE(r.status);
  EXPECT_LT(gone, 15);
  EXPECT_FALSE(link->alive());
  EXPECT_NE(link->deadReason().find("keep-alive"), std::string::npos) << link->deadReason();
  auto next = run(Context::background().withTimeout(60s), "echo back");
  EXPECT_TRUE(next.status) << next.status.error().text;
  EXPECT_NE(*current(), link);
  sim.ctl("thaw");
}

TEST_F(LinkLoadTest, TheStartWatchRedialsOnlyALinkThatIsGone) {
  SimTablet sim;
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(connect(sim.addr, sim.password));
  auto link = *current();
  auto watch = care::tabletWatchLink();

  // a failed poll on a connection that still answers keeps it
  watch.reconnect();
  EXPECT_EQ(*current(), link);
  EXPECT_TRUE(link->alive());

  // a connection that is gone is replaced
  link->close();
  watch.reconnect();
  auto second = current();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, link);
  EXPECT_TRUE((*second)->alive());
  EXPECT_EQ(run(Context::background(), "echo on").output, "on\n");
}

}  // namespace
}  // namespace iw::tablet
