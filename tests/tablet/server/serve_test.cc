// The HTTP server in this process: streamed answers (each line leaves at
// once, a page that goes away is noticed while the stream is silent, open
// streams and idle connections do not hold up other calls) and uploads read
// as they arrive.
#include "server/serve.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/settings.h"
#include "program_fixture.h"

namespace iw::server {
namespace {

using namespace std::chrono_literals;

int dial(int port) { return test::dialLoopback(port, 10); }

// Reads from s until `want` is among what was read; false on timeout or close.
bool readUntil(int s, std::string& got, const std::string& want) {
  // The search covers everything gathered in got, not just the last piece, so a want split over
  // two recv calls is still found. Text already in got from an earlier call returns true without
  // touching the socket.
  char buf[4096];
  while (got.find(want) == std::string::npos) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// A one-way latch between a test and a handler thread. Nothing sets open back to false, so a wait
// that comes after release returns at once and the order of the two calls does not matter.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    // Setting the flag under the mutex keeps a waiter from missing the wakeup between testing open
    // and going to sleep.
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock l(mu);
    // Gives the value of open at the end: false means the limit passed with the gate still shut. A
    // spurious wakeup just tests it again.
    return cv.wait_for(l, limit, [&] { return open; });
  }
};

// Runs a real HttpServer on its own thread, with handlers that the tests steer. A stream writes
// its first line, holds at second until the test releases it, writes another, then stays silent
// until its stop token fires and reports through ended.
class StreamServer : public testing::Test {
 protected:
  void SetUp() override {
    settings().token = "stream-token";
    Router r;
    r.api("/api/stream", [this](const Request&, Response& res) {
      streamAnswer(res, [this](const Context& ctx, LineWriter& w) {
        // Counted before the first line is written, so a client that has read "one" knows its
        // stream is in the count.
        ++streams;
        w.line("one");
        // The result is ignored: after 20 s the stream goes on even if no test released it.
        second.wait(20s);
        w.line("two|with bar");
        // Silent now, as a long tablet step is: wait for the page to go.
        std::mutex m;
        // The _any variant is needed because its wait_for accepts a stop token.
        std::condition_variable_any cv;
        std::unique_lock l(m);
        auto t0 = std::chrono::steady_clock::now();
        // Nothing notifies cv and the predicate is constantly false, so only a stop request or the
        // 30 s limit ends this wait.
        cv.wait_for(l, ctx.stop, 30s, [] { return false; });
        // Left at zero when the wait merely timed out. It is written before ended is released, so
        // a test that has waited on ended can read it without a lock.
        if (ctx.stop.stop_requested()) noticedAfter = std::chrono::steady_clock::now() - t0;
        ended.release();
      });
    });
    r.api("/api/ping", [](const Request&, Response& res) { writeJSON(res, nlohmann::json{{"ok", true}}); });
    r.upload("/api/up.load", [](const Request& req, Response& res, const httplib::ContentReader& reader) {
      size_t bytes = 0, pieces = 0;
      std::string fields;
      bool ok;
      // A multipart body needs the reader's two-callback form: the first is called for each part's
      // header, the second for pieces of its content. Only content is counted, not boundaries or
      // part headers.
      if (req.is_multipart_form_data()) {
        ok = reader(
            [&](const httplib::MultipartFormData& f) {
              fields += f.name + ",";
              return true;
            },
            [&](const char*, size_t n) {
              bytes += n;
              ++pieces;
              return true;
            });
      } else {
        ok = reader([&](const char*, size_t n) {
          bytes += n;
          ++pieces;
          return true;
        });
      }
      writeJSON(res, nlohmann::json{{"ok", ok}, {"bytes", bytes}, {"pieces", pieces}, {"fields", fields}});
    });
    server = std::make_unique<HttpServer>(std::move(r));
    // Port 0 lets the system pick a free one. Listening before the thread starts means the tests
    // can connect even if serve() is not accepting yet.
    ASSERT_TRUE(server->listen("127.0.0.1:0"));
    serving = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    // Released first so that a stream still held at the gate need not sit out its 20 s while the
    // server stops.
    second.release();
    server->stop();
    serving.join();
  }
  // Offers compression on purpose, so a test can check that the stream is sent uncompressed all
  // the same.
  std::string streamRequest() const {
    return "POST /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
           "\r\nX-Inkwren: stream-token\r\nAccept-Encoding: gzip, deflate, br\r\nContent-Length: 2\r\n\r\n{}";
  }

  std::unique_ptr<HttpServer> server;
  std::thread serving;
  Gate second, ended;
  std::atomic<int> streams{0};
  std::chrono::steady_clock::duration noticedAfter{};
};

TEST_F(StreamServer, LinesLeaveAtOnceAndAGonePageIsNoticed) {
  int s = dial(server->port());
  ASSERT_GE(s, 0);
  auto req = streamRequest();
  ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  ASSERT_TRUE(readUntil(s, got, "one\n")) << got;
  EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Content-Type-Options: nosniff"), std::string::npos) << got;
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  EXPECT_EQ(got.find("Content-Encoding"), std::string::npos) << got;
  // The handler is still held at second, so finding only "one" shows that a line is sent without
  // waiting for the next.
  EXPECT_EQ(got.find("two"), std::string::npos);  // not written yet
  second.release();
  ASSERT_TRUE(readUntil(s, got, "two|with bar\n")) << got;

  ::close(s);  // the page goes away while the stream is silent
  // Shorter than the handler's own 30 s wait, so a close that goes unnoticed fails here first.
  ASSERT_TRUE(ended.wait(10s));
  // Zero would mean that the handler's wait ended without a stop request.
  EXPECT_GT(noticedAfter, 0s);
  EXPECT_LT(noticedAfter, 5s);
}

TEST_F(StreamServer, OpenStreamsAndIdleConnectionsDoNotHoldUpAPing) {
  std::vector<int> idle;
  const std::string ping = "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                           "\r\nX-Inkwren: stream-token\r\nContent-Length: 2\r\n\r\n{}";
  for (int i = 0; i < 12; ++i) {  // kept-alive connections after one call each
    int s = dial(server->port());
    ASSERT_GE(s, 0);
    ::send(s, ping.data(), ping.size(), MSG_NOSIGNAL);
    std::string got;
    ASSERT_TRUE(readUntil(s, got, "{\"ok\":true}\n"));
    idle.push_back(s);
  }
  std::vector<int> open;
  for (int i = 0; i < 2; ++i) {
    int s = dial(server->port());
    auto req = streamRequest();
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    // Seeing "one" proves that the handler is running and held at its gate before the ping is
    // sent.
    ASSERT_TRUE(readUntil(s, got, "one\n"));
    open.push_back(s);
  }
  EXPECT_EQ(streams, 2);
  int s = dial(server->port());
  ::send(s, ping.data(), ping.size(), MSG_NOSIGNAL);
  std::string got;
  EXPECT_TRUE(readUntil(s, got, "{\"ok\":true}\n")) << got;
  for (int fd : idle) ::close(fd);
  for (int fd : open) ::close(fd);
  ::close(s);
}

TEST_F(StreamServer, UploadsAreReadAsTheyArrive) {
  httplib::Client c("127.0.0.1", server->port());
  httplib::Headers token{{"X-Inkwren", "stream-token"}};
  const std::string big(3 << 20, 'z');

  auto plain = c.Post("/api/up.load", token, big, "application/octet-stream");
  ASSERT_TRUE(plain);
  auto j = nlohmann::json::parse(plain->body);
  EXPECT_EQ(j["bytes"], big.size());
  EXPECT_GT(j["pieces"], 1);  // handed over in pieces, never held whole

  httplib::MultipartFormDataItems form{{"file", big, "apps.tar.gz", "application/gzip"},
                                       {"note", "hi", "", ""}};
  auto multi = c.Post("/api/up.load", token, form);
  ASSERT_TRUE(multi);
  j = nlohmann::json::parse(multi->body);
  EXPECT_EQ(j["fields"], "file,note,");
  // The 3,145,728 bytes of the file part plus the two of "hi" make 3,145,730.
  EXPECT_EQ(j["bytes"], big.size() + 2);

  auto get = c.Get("/api/up.load", token);  // no body: nothing to read
  ASSERT_TRUE(get);
  EXPECT_EQ(nlohmann::json::parse(get->body)["bytes"], 0);

  // The path is matched exactly, and the token is checked before any byte is read.
  auto other = c.Post("/api/upXload", token, "x", "text/plain");
  ASSERT_TRUE(other);
  // The dot in the route stands for itself: read as a pattern, up.load would match upXload too.
  EXPECT_EQ(other->status, 404);
  // Sent without the token header, unlike the calls above.
  auto refused = c.Post("/api/up.load", std::string(1000, 'z'), "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace iw::server
