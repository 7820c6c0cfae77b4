// On Dropbear the link runs one command per connection and opens more
// connections beside the first, each of which must show the first one's
// host key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "program_fixture.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;
using test::SimTablet;

// A command that holds its connection until released: it reads its input
// to the end, which comes only when release() is called.
class Holder {
 public:
  explicit Holder(std::string script = "echo held; cat >/dev/null; echo let go") {
    thread_ = std::thread([this, script] {
      auto gate = released_.get_future().share();
      result_ = run(Context::background().withTimeout(120s), script,
                    [gate](char*, std::size_t) -> Result<std::size_t> {
                      gate.wait();
                      return 0;
                    });
    });
  }
  ~Holder() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    released_.set_value();
    thread_.join();
  }
  const RunResult& result() const { return result_; }

 private:
  std::promise<void> released_;
  std::thread thread_;
  RunResult result_;
};

test::SimOptions dropbear() {
  test::SimOptions o;
  o.server = "dropbear";
  return o;
}

TEST(LinkPool, CommandsRunSideBySideOnConnectionsThatShowTheSameHostKey) {
  SimTablet sim(dropbear());
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(connect(sim.addr, sim.password));
  const auto first = current();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->channelLimit(), 1);
  // The key Dropbear reads at each new connection (the tablet's own folder).
  const std::string key = sim.home + "/.dropbear/dropbear_ed25519_host_key";

  // The tablet now shows another host key to new connections: the one that
  // holds the first connection keeps it, a command beside it finds no
  // connection it may use and waits.
  ASSERT_EQ(sim.ctl("refuse"), 0);
  ASSERT_EQ(test::shell("mv " + test::q(key) + " " + test::q(key + ".first") +
                        " && dropbearkey -t ed25519 -f " + test::q(key) + " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(sim.ctl("accept"), 0);
  {
    Holder holder;
    ASSERT_TRUE(test::waitFor([&] { return (*first)->users() == 1; }, 60s));
    auto other = run(Context::background().withTimeout(5s), "echo beside");
    EXPECT_FALSE(other.status);
    EXPECT_EQ(other.status.error().text, "The tablet took too long to respond.");
    holder.release();
    EXPECT_TRUE(holder.result().status) << holder.result().status.error().text;
    EXPECT_EQ(holder.result().output, "held\nlet go\n");
  }

  // Its own key again: the command beside the held one runs on a second
  // connection while the first is still held.
  ASSERT_EQ(sim.ctl("refuse"), 0);
  ASSERT_EQ(test::shell("mv " + test::q(key + ".first") + " " + test::q(key)), 0);
  ASSERT_EQ(sim.ctl("accept"), 0);
  Holder holder;
  ASSERT_TRUE(test::waitFor([&] { return (*first)->users() == 1; }, 60s));
  auto beside = run(Context::background().withTimeout(60s), "echo beside");
  EXPECT_TRUE(beside.status) << beside.status.error().text;
  EXPECT_EQ(beside.output, "beside\n");
  EXPECT_EQ(*current(), *first) << "the first connection was replaced";
  holder.release();
  EXPECT_TRUE(holder.result().status) << holder.result().status.error().text;
}

TEST(LinkPool, ACommandCutShortEndsOnlyItsOwnConnection) {
  // Dropbear keeps a closed channel's command running, so a command cut
  // short ends its connection; here the first one. The command on the
  // second connection goes on, and the next command needs no new login.
  SimTablet sim(dropbear());
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(connect(sim.addr, sim.password));
  const auto first = current();
  ASSERT_TRUE(first);

  // Cut short by the test once the command beside it runs, not by a clock.
  RunResult cut;
  std::stop_source cutter;
  std::thread cutting([&] { cut = run(Context{.stop = cutter.get_token()}, "sleep 60"); });
  ASSERT_TRUE(test::waitFor([&] { return (*first)->users() == 1; }, 60s));
  const std::string held = sim.home + "/held";
  Holder holder("echo held; : >\"$HOME/held\"; cat >/dev/null; echo let go");
  EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(held); }, 60s));
  cutter.request_stop();
  cutting.join();
  EXPECT_EQ(cut.status.error().text, "The tablet took too long to respond.");
  EXPECT_TRUE(test::waitFor([&] { return !(*first)->alive(); }, 60s));

  auto next = run(Context::background().withTimeout(60s), "echo next");
  EXPECT_TRUE(next.status) << next.status.error().text;
  EXPECT_EQ(next.output, "next\n");
  holder.release();
  EXPECT_TRUE(holder.result().status) << holder.result().status.error().text;
  EXPECT_EQ(holder.result().output, "held\nlet go\n");
  auto now = current();
  ASSERT_TRUE(now);
  EXPECT_NE(*now, *first);
  EXPECT_TRUE((*now)->alive());
}

}  // namespace
}  // namespace iw::tablet
