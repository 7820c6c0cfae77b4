// The simulated tablet keeps the real tablet's quirks around its SSH server:
// Dropbear started per connection with a line ahead of its banner, and host
// keys that Vellum's mount-rw hides from new logins.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim_fixture.h"
#include "tablet/ssh_link.h"

namespace iw::test {
namespace {

using namespace std::chrono_literals;

// Runs a command inside the tablet (its mount namespace) from outside,
// without logging in: a way in while new logins fail.
int inside(const SimTablet& sim, const std::string& cmd) {
  return shell("SIM_STATE=" + q(sim.state) + " nsenter -t \"$(cat " + q(sim.state + "/pids/holder.pid") +
               ")\" -m -- sh -c " + q(cmd) + " >/dev/null 2>&1");
}

TEST(SimQuirks, MountRwHidesTheHostKeysFromNewLoginsUntilTheBindIsBack) {
  for (const char* server : {"openssh", "dropbear"}) {
    SCOPED_TRACE(server);
    SimOptions o;
    o.server = server;
    SimTablet sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error;
    ASSERT_EQ(sim.ctl("vellum"), 0);
    ASSERT_EQ(sim.ssh("true"), 0);
    ASSERT_EQ(sim.ssh("/home/root/.vellum/bin/mount-rw"), 0);
    EXPECT_NE(sim.ssh("true"), 0);
    // mount-restore brings back only the /etc overlay
    ASSERT_EQ(inside(sim, "/home/root/.vellum/bin/mount-restore"), 0);
    EXPECT_NE(sim.ssh("true"), 0);
    // the tablet's own mount command binds the keys back
    ASSERT_EQ(
        inside(sim, std::string(IW_SOURCE_DIR) + "/sim/bin/mount --bind /home/root/.dropbear /etc/dropbear"),
        0);
    std::string out;
    EXPECT_EQ(sim.ssh("echo back", &out), 0);
    EXPECT_EQ(out, "back\n");
    // a restart binds them too
    ASSERT_EQ(sim.ssh("/home/root/.vellum/bin/mount-rw"), 0);
    ASSERT_EQ(sim.ctl("restart", "0"), 0);
    ASSERT_EQ(shell("until [ ! -e " + q(sim.state + "/pids/restart.pid") + " ]; do sleep 0.1; done"), 0);
    EXPECT_EQ(sim.ssh("true"), 0);
  }
}

// The first line a Dropbear tablet sends, read straight from the socket.
std::string firstLine(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char c;
    while (line.size() < 300 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  }
  ::close(fd);
  return line;
}

TEST(SimQuirks, DropbearRunsPerConnectionAndSaysUnlockedBeforeItsBanner) {
  SimOptions o;
  o.server = "dropbear";
  SimTablet sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error;
  EXPECT_EQ(firstLine(sim.port), "unlocked");

  // The link skips the line and logs in; each connection is a Dropbear of
  // its own, started for it by the listener (and outliving it).
  auto a = tablet::SshLink::dial(sim.host, sim.port, "root", sim.password, 5s, 20s);
  ASSERT_TRUE(a) << a.error().text;
  auto b = tablet::SshLink::dial(sim.host, sim.port, "root", sim.password, 5s, 20s);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_TRUE((*a)->serverVersion().starts_with("SSH-2.0-dropbear")) << (*a)->serverVersion();
  std::string kids;
  ASSERT_EQ(shell(std::string(IW_SOURCE_DIR) + "/sim/nsprocs \"$(cat " + q(sim.state + "/ns") +
                      ")\" | grep -c ' dropbear$'",
                  &kids),
            0);
  EXPECT_EQ(kids, "2\n");
  auto ch = (*a)->openChannel();
  ASSERT_TRUE(ch->waitOpen(Context::background().withTimeout(10s)));
  ch->exec("echo through");
  std::string out;
  while (true) {
    auto more = ch->read(Context::background().withTimeout(10s), out);
    ASSERT_TRUE(more);
    if (!*more) break;
  }
  EXPECT_EQ(out, "through\n");
  (*a)->close();
  (*b)->close();
}

// Waits for a file of the tablet's state folder to appear (or go, when gone).
bool waitFile(const SimTablet& sim, const std::string& rel, bool gone = false) {
  return shell("n=0; until [ " + std::string(gone ? "! " : "") + "-e " + q(sim.state + "/" + rel) +
               " ]; do n=$((n+1)); [ $n -lt 1200 ] || exit 1; sleep 0.1; done") == 0;
}

TEST(SimQuirks, SuspendsWhenIdleUnlessAWakeLockIsHeld) {
  SimTablet sim;
  ASSERT_TRUE(sim.ok()) << sim.error;
  const std::string power = sim.sysroot + "/sys/power/";
  // A login within N seconds: a suspended tablet never answers one, so the
  // short limit only ends the wait; an awake one answers however slow the
  // machine is.
  auto reach = [&](int seconds) {
    return "timeout " + std::to_string(seconds) + " " + std::string(IW_SOURCE_DIR) + "/sim/ssh " +
           q(sim.state) + " -- true >/dev/null 2>&1";
  };
  ASSERT_EQ(sim.ctl("suspend", "1"), 0);
  ASSERT_TRUE(waitFile(sim, "suspended"));
  EXPECT_NE(shell(reach(5)), 0);  // nothing answers
  // Woken with no idle limit, so it stays awake for the login.
  ASSERT_EQ(sim.ctl("suspend", "-"), 0);
  ASSERT_EQ(sim.ctl("wake"), 0);
  EXPECT_EQ(shell(reach(60)), 0);

  // A held lock keeps it awake past its idle time; releasing it lets it suspend.
  ASSERT_EQ(shell("echo test-lock >" + q(power + "wake_lock")), 0);
  ASSERT_EQ(sim.ctl("suspend", "1"), 0);
  ASSERT_EQ(sim.ctl("wake"), 0);
  ASSERT_EQ(shell("n=0; until grep -q 'kept awake by: test-lock' " + q(sim.state + "/log/power.log") +
                  "; do n=$((n+1)); [ $n -lt 1200 ] || exit 1; sleep 0.1; done"),
            0);
  EXPECT_EQ(shell(reach(60)), 0);
  ASSERT_EQ(shell("echo test-lock >" + q(power + "wake_unlock")), 0);
  ASSERT_TRUE(waitFile(sim, "suspended"));
  EXPECT_NE(shell(reach(5)), 0);
  ASSERT_EQ(sim.ctl("suspend", "-"), 0);
  EXPECT_EQ(shell(reach(60)), 0);
}

}  // namespace
}  // namespace iw::test
