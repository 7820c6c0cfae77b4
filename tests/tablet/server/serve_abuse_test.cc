// The server against clients that are not the page: another user's program,
// a burst of connections, slow senders and more connections than it holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/settings.h"
#include "program_fixture.h"
#include "server/serve.h"

namespace iw::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the server sent on s until it closed the connection, `want` arrived
// or `limit` passed.
std::string readAll(int s, std::chrono::milliseconds limit, std::string_view want = {}) {
  std::string got;
  auto end = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
    if (!want.empty() && got.find(want) != std::string::npos) return got;
  }
}

// Whether the server closed s (end of stream or reset) within `limit`.
bool closedWithin(int s, std::chrono::milliseconds limit) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT) <= 0;
}

class Abuse : public testing::Test {
 protected:
  void start(HubLimits limits = {}) {
    settings().token = "abuse-token";
    Router r;
    r.api("/api/ping", [](const Request&, Response& res) { writeJSON(res, nlohmann::json{{"ok", true}}); });
    r.open("/", [](const Request&, Response& res) { res.set_content("page", "text/plain"); });
    server = std::make_unique<HttpServer>(std::move(r), limits);
    ASSERT_TRUE(server->listen("127.0.0.1:0"));
    serving = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    if (!server) return;
    server->stop();
    if (serving.joinable()) serving.join();
  }
  std::string ping() const {
    return "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
           "\r\nX-Inkwren: abuse-token\r\nContent-Length: 2\r\n\r\n{}";
  }
  // A fresh connection's ping: whether it was answered.
  bool pingAnswered() const {
    int s = test::dialLoopback(server->port(), 5);
    if (s < 0) return false;
    auto req = ping();
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    bool ok = readAll(s, 3s, "{\"ok\":true}").find("{\"ok\":true}") != std::string::npos;
    ::close(s);
    return ok;
  }

  std::unique_ptr<HttpServer> server;
  std::thread serving;
};

TEST_F(Abuse, AnotherUsersProgramIsRefusedBeforeAnythingIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  // The same request as another user (nobody) gets no byte back.
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  // The child makes only system calls: the parent has other threads.
  const std::string req = ping();
  const int port = server->port();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFd[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    pollfd p{s, POLLIN, 0};
    char buf[4096];
    ssize_t n = ::poll(&p, 1, 5000) > 0 ? ::recv(s, buf, sizeof buf, 0) : 0;
    if (n > 0) [[maybe_unused]]
      auto w = ::write(pipeFd[1], buf, static_cast<size_t>(n));
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  std::string theirs = readAll(pipeFd[0], 10s);
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(theirs, "");
  EXPECT_TRUE(pingAnswered());  // this user's
}

TEST_F(Abuse, ABurstOfConnectionsIsTakenAtOnce) {
  // Listening but not yet accepting: the system completes every connection
  // of the burst only if the backlog has room for all of them.
  settings().token = "abuse-token";
  server = std::make_unique<HttpServer>(Router{});
  ASSERT_TRUE(server->listen("127.0.0.1:0"));
  std::vector<pollfd> burst;
  for (int i = 0; i < 64; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    burst.push_back({s, POLLOUT, 0});
  }
  int connected = 0;
  auto end = Clock::now() + 500ms;  // a dropped handshake is retried after a second
  while (Clock::now() < end && connected < 64) {
    ::poll(burst.data(), burst.size(), 50);
    connected = 0;
    for (auto& p : burst) {
      int err = 1;
      socklen_t len = sizeof err;
      if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        ++connected;
    }
  }
  EXPECT_EQ(connected, 64);
  for (auto& p : burst) ::close(p.fd);
}

TEST_F(Abuse, SlowHeadsAreCutAtTheirDeadlineWhilePingsGoOn) {
  start({.maxConnections = 256, .headDeadline = 1500ms});
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) {
    int s = test::dialLoopback(server->port(), 5);
    ASSERT_GE(s, 0);
    ::send(s, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    slow.push_back(s);
  }
  // A byte every 200 ms never completes the head in time.
  auto begun = Clock::now();
  for (int t = 0; t < 5; ++t) {
    for (int s : slow) ::send(s, "X", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(pingAnswered());
    std::this_thread::sleep_for(200ms);
  }
  for (int s : slow) {
    EXPECT_TRUE(closedWithin(s, 3s));
    ::close(s);
  }
  EXPECT_LT(Clock::now() - begun, 5s);
  // A silent connection is closed at the same deadline.
  int silent = test::dialLoopback(server->port(), 5);
  EXPECT_TRUE(closedWithin(silent, 3s));
  ::close(silent);
}

TEST_F(Abuse, PastTheCapIdleUnprovenConnectionsGoFirst) {
  start({.maxConnections = 8});
  // A page's kept-alive connection that carried a token-checked call.
  int page = test::dialLoopback(server->port(), 5);
  auto req = ping();
  ::send(page, req.data(), req.size(), MSG_NOSIGNAL);
  ASSERT_NE(readAll(page, 1s, "{\"ok\":true}").find("{\"ok\":true}"), std::string::npos);
  // Many more silent connections than the cap.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(test::dialLoopback(server->port(), 5));
  EXPECT_TRUE(pingAnswered());
  int closed = 0;
  for (int s : idle) {
    closed += closedWithin(s, 200ms);
    ::close(s);
  }
  EXPECT_GE(closed, 40 - 7);
  // The page's connection is still held and answers.
  ::send(page, req.data(), req.size(), MSG_NOSIGNAL);
  EXPECT_NE(readAll(page, 1s, "{\"ok\":true}").find("{\"ok\":true}"), std::string::npos);
  ::close(page);
}

}  // namespace
}  // namespace iw::server

namespace iw::test {
namespace {

TEST(Program, LeavesNoCoreFile) {
  Program p;
  ASSERT_TRUE(p.ok()) << p.error;
  auto limits = slurp("/proc/" + std::to_string(p.pid()) + "/limits");
  auto at = limits.find("Max core file size");
  ASSERT_NE(at, std::string::npos);
  std::istringstream line(limits.substr(at + 18, limits.find('\n', at) - at - 18));
  std::string soft, hard;
  line >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
}

}  // namespace
}  // namespace iw::test
