// Connecting to the simulated tablet, and how the link lives through its
// faults: drops, freezes, restarts, refusals and wrong passwords.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/settings.h"
#include "relay.h"
#include "sim_fixture.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SimTablet;

const std::string kWrongPassword =
    "That password didn't work. Check it against the one shown on your tablet: 0 (zero) and O "
    "(capital o) look alike, and so do 1 (one), l (small L) and I (capital i).";
const std::string kRefused =
    "The tablet was found but isn't accepting connections. Make sure Developer Mode is turned on. "
    "If it is, restart the tablet and try again.";
const std::string kLost = "The tablet isn't answering: check the cable and that it is awake.";

class LinkTest : public test::SharedSimTest {
 protected:
  void prepare() override {
    SharedSimTest::prepare();
    settings().connectWindow = 25s;
  }
  void TearDown() override {
    sim_->ctl("reset");
    settings() = saved_;
  }
  Settings saved_ = settings();
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A command run on a thread of its own, and the sign of its first line.
struct Background {
  std::future<RunResult> result;
  std::future<void> started;
};
Background runInBackground(std::string script) {
  auto started = std::make_shared<std::promise<void>>();
  Background b{.result = {}, .started = started->get_future()};
  b.result = std::async(std::launch::async, [script = std::move(script), started] {
    bool once = false;
    return run(Context::background(), script, nullptr, [&](std::string_view) {
      if (!std::exchange(once, true)) started->set_value();
    });
  });
  return b;
}

TEST_F(LinkTest, ConnectsAndReplacesTheConnection) {
  ASSERT_TRUE(connect(" " + sim_->addr + " ", sim_->password));
  EXPECT_EQ(currentLogin().addr, sim_->addr);
  EXPECT_EQ(currentLogin().password, sim_->password);
  EXPECT_EQ(lastConnectDetail(), "");
  auto first = current();
  ASSERT_TRUE(first);
  // the fingerprint logged is the one OpenSSH prints for the tablet's key
  std::string keygen;
  std::string publicKey = sim_->server == "dropbear"
                              ? "dropbearkey -y -f " + test::q(sim_->state + "/keys/dropbear_ed25519") +
                                    " | grep '^ssh-' | ssh-keygen -lf -"
                              : "ssh-keygen -lf " + test::q(sim_->state + "/keys/host_ed25519.pub");
  ASSERT_EQ(test::shell(publicKey + " | cut -d' ' -f2", &keygen), 0);
  ASSERT_TRUE(keygen.starts_with("SHA256:")) << keygen;
  EXPECT_EQ((*first)->hostKey(), "ssh-ed25519 " + keygen.substr(0, keygen.size() - 1));

  // a session held on the old connection ends with it
  auto held = session();
  ASSERT_TRUE(held);
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  EXPECT_FALSE((*first)->alive());
  (*held)->exec("echo late");
  std::string out;
  auto r = (*held)->read(Context::background().withTimeout(5s), out);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(run(Context::background(), "echo new").output, "new\n");
}

TEST_F(LinkTest, AWrongPasswordFailsAtOnce) {
  auto t = Clock::now();
  auto st = connect(sim_->addr, sim_->password + "x");
  ASSERT_FALSE(st);
  EXPECT_LT(secondsSince(t), 5);
  EXPECT_TRUE(st.error().friendly);
  EXPECT_EQ(st.error().text, kWrongPassword);
  EXPECT_TRUE(lastConnectDetail().starts_with(sim_->addr + ": ")) << lastConnectDetail();
  EXPECT_NE(lastConnectDetail().find("Authentication failed"), std::string::npos) << lastConnectDetail();
  EXPECT_EQ(lastConnectDetail().find(sim_->password), std::string::npos);
}

TEST_F(LinkTest, AClosedPortIsRetriedForTheWindow) {
  ASSERT_EQ(sim_->ctl("refuse"), 0);
  settings().connectWindow = 3s;
  auto t = Clock::now();
  auto st = connect(sim_->addr, sim_->password);
  double took = secondsSince(t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, kRefused);
  EXPECT_GE(took, 3.0);  // attempts at 0, 2 and 4 s
  EXPECT_LT(took, 12.0);
  EXPECT_NE(lastConnectDetail().find("refused"), std::string::npos) << lastConnectDetail();

  // a window of 0: exactly one attempt
  settings().connectWindow = 0s;
  t = Clock::now();
  EXPECT_FALSE(connect(sim_->addr, sim_->password));
  EXPECT_LT(secondsSince(t), 1.5);

  // the tablet comes back within the window: the connect succeeds
  settings().connectWindow = 20s;
  std::thread back([&] {
    std::this_thread::sleep_for(3s);
    sim_->ctl("accept");
  });
  t = Clock::now();
  auto again = connect(sim_->addr, sim_->password);
  back.join();
  EXPECT_TRUE(again) << again.error().text;
  EXPECT_GE(secondsSince(t), 2.5);
}

TEST_F(LinkTest, APeerThatIsNoSshServerIsNotFound) {
  // a listener on this machine that greets with something else and hangs up
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(srv, 4), 0);
  std::thread peer([srv] {
    int c = ::accept(srv, nullptr, nullptr);
    if (c >= 0) {
      [[maybe_unused]] auto n = ::write(c, "HTTP/1.0 400 Bad\r\n\r\n", 21);
      ::close(c);
    }
  });
  settings().connectWindow = 0s;
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  auto st = connect(addr, "x");
  peer.join();
  ::close(srv);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("Couldn't find the tablet.")) << st.error().text;
  EXPECT_TRUE(lastConnectDetail().starts_with(addr + ": handshake: ")) << lastConnectDetail();
}

TEST_F(LinkTest, ADroppedLinkEndsTheRunAtOnceAndTheNextCommandReconnects) {
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  std::promise<void> started;
  std::thread dropper([&, f = started.get_future()]() mutable {
    f.wait();
    sim_->ctl("drop");
  });
  auto t = Clock::now();
  bool once = false;
  auto r = run(Context::background(), "echo started; sleep 30; echo never", nullptr, [&](std::string_view) {
    if (!once) started.set_value();
    once = true;
  });
  if (!once) started.set_value();  // never leave the dropper waiting
  dropper.join();
  EXPECT_LT(secondsSince(t), 10);
  EXPECT_EQ(r.output, "started\n");
  ASSERT_FALSE(r.status);
  // A command cut off by the drop fails as a lost link, which the page can say
  // as it stands.
  EXPECT_TRUE(r.status.error().lostLink()) << r.status.error().text;
  EXPECT_TRUE(r.status.error().friendly);

  auto next = run(Context::background(), "echo back");
  EXPECT_TRUE(next.status) << next.status.error().text;
  EXPECT_EQ(next.output, "back\n");
}

// A redial of a lost link that finishes after the page connected again gives
// way: the commands running on the newer connection go on.
TEST_F(LinkTest, ARedialThatEndsAfterAConnectGivesWay) {
  test::Relay relay(sim_->port);
  ASSERT_TRUE(connect("127.0.0.1:" + std::to_string(relay.port()), sim_->password));
  auto lost = current();
  ASSERT_TRUE(lost);
  // A command running when the link drops sees it go at once.
  auto cut = runInBackground("echo started; sleep 60");
  ASSERT_EQ(cut.started.wait_for(60s), std::future_status::ready);
  relay.hold();
  ASSERT_EQ(sim_->ctl("drop"), 0);
  ASSERT_TRUE(cut.result.get().status.error().lostLink());
  ASSERT_FALSE((*lost)->alive());
  auto redial = std::async(std::launch::async, redialOnce);
  relay.waitHeld(1);  // the redial is under way

  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  auto running = runInBackground("echo started; while [ ! -e /tmp/go ]; do sleep 0.1; done; echo done");
  ASSERT_EQ(running.started.wait_for(60s), std::future_status::ready);
  relay.release();
  EXPECT_TRUE(redial.get());
  EXPECT_EQ(currentLogin().addr, sim_->addr);
  auto go = run(Context::background(), "touch /tmp/go");
  EXPECT_TRUE(go.status) << go.status.error().text;
  auto r = running.result.get();
  EXPECT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.output, "started\ndone\n");
  (void)run(Context::background(), "rm -f /tmp/go");
}

TEST_F(LinkTest, AFrozenTabletIsNoticedWhenASessionOpens) {
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  ASSERT_EQ(sim_->ctl("freeze-links"), 0);
  auto t = Clock::now();
  auto r = run(Context::background(), "echo fresh");
  double took = secondsSince(t);
  EXPECT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.output, "fresh\n");
  EXPECT_GE(took, 5.5);  // an unanswered keep-alive (6 s), then a new connection
  EXPECT_LT(took, 20);

  // frozen for good: the reconnect fails and says the connection is lost
  ASSERT_EQ(sim_->ctl("thaw"), 0);
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  ASSERT_EQ(sim_->ctl("freeze"), 0);
  settings().connectWindow = 0s;
  r = run(Context::background(), "echo never");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, kLost);
}

TEST_F(LinkTest, ARestartedTabletIsReconnectedWithinTheWindow) {
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  auto before = run(Context::background(), "cat /proc/sys/kernel/random/boot_id");
  ASSERT_TRUE(before.status);
  ASSERT_EQ(sim_->ctl("restart", "4"), 0);
  auto t = Clock::now();
  auto after = run(Context::background(), "cat /proc/sys/kernel/random/boot_id");
  EXPECT_TRUE(after.status) << after.status.error().text;
  EXPECT_GE(secondsSince(t), 3);
  EXPECT_NE(after.output, before.output);
  EXPECT_EQ(after.output.size(), 37u);

  // a tablet that does not come back within the window is lost
  ASSERT_EQ(sim_->ctl("restart", "30"), 0);
  settings().connectWindow = 2s;
  auto gone = run(Context::background(), "true");
  ASSERT_FALSE(gone.status);
  EXPECT_EQ(gone.status.error().text, kLost);
  EXPECT_TRUE(gone.status.error().friendly);
  EXPECT_TRUE(gone.status.error().lostLink());
}

TEST_F(LinkTest, ACommandCutOffWithTheLinkFailsAsALostLink) {
  ASSERT_TRUE(connect(sim_->addr, sim_->password));
  settings().connectWindow = 0s;
  ASSERT_EQ(sim_->ctl("refuse"), 0);
  auto cut = runInBackground("echo started; sleep 60");
  // The open connection outlives the stopped listener, so the command starts.
  ASSERT_EQ(cut.started.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(sim_->ctl("drop"), 0);
  auto r = cut.result.get();
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().lostLink());
  EXPECT_EQ(r.status.error().text, kLost);
  ASSERT_EQ(sim_->ctl("accept"), 0);
}

TEST(KeyboardInteractive, LogsInWhenOnlyItIsOffered) {
  SimTablet sim({.kbdOnly = true, .password = "", .env = {}, .server = "openssh"});
  ASSERT_TRUE(sim.ok()) << sim.error;
  Settings saved = settings();
  settings().connectWindow = 0s;
  auto bad = connect(sim.addr, sim.password + "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, kWrongPassword);
  ASSERT_TRUE(connect(sim.addr, sim.password));
  EXPECT_EQ(run(Context::background(), "echo in").output, "in\n");
  settings() = saved;
}

}  // namespace
}  // namespace iw::tablet
