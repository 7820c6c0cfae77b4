#include "server/transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

#include "core/log.h"
#include "platform/listen.h"
#include "server/connection.h"
#include "server/head.h"

namespace iw::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecvBuffer = 4096;
// Waits inside a token-checked request (a stalled upload, a reader that
// stopped reading). They bound a single socket wait, never the length of an
// answer. Before the token is checked, the head deadline bounds everything.
constexpr int kSocketWaitMs = 5 * 60 * 1000;
// The keep-alive time announced to clients, and requests per connection.
constexpr int kKeepAliveSeconds = 60;
constexpr size_t kKeepAliveMax = 10000;
// The HTTP library's own bound on any body, above every route's own limit:
// a restore takes a backup of any size the tablet could hold (64 GB).
constexpr std::size_t kPayloadMax = std::size_t{64} << 30;

// The request being answered on this thread: its connection, what the gate
// decided, and whether it proved the token in its header.
thread_local platform::Socket tlsSocket = -1;
thread_local Passage tlsPassage;
thread_local bool tlsTrusted = false;

// The head of `in` (complete, `head` bytes long) without its Range lines,
// and what follows it.
std::string prepared(const std::string& in, std::size_t head) {
  return withoutRange(std::string_view(in).substr(0, head)) + in.substr(head);
}

}  // namespace

platform::Socket currentConnection() { return tlsSocket; }

// A connection's bytes: first those already received (the request head and
// what came after it), then the socket's. Until lift(), every wait ends at
// the deadline of the request's head.
class Transport::Connection : public httplib::Stream {
 public:
  Connection(platform::Socket s, std::string in, Clock::time_point deadline)
      : s_(s), in_(std::move(in)), deadline_(deadline) {}
  bool buffered() const { return pos_ < in_.size(); }
  std::string rest() const { return in_.substr(pos_); }
  void lift() { deadline_ = Clock::time_point::max(); }

  bool is_readable() const override {
    return buffered() || (s_ >= 0 && platform::pollSocket(s_, false, waitMs()) > 0);
  }
  bool is_writable() const override { return s_ < 0 || platform::pollSocket(s_, true, waitMs()) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (s_ < 0) return 0;
      if (!is_readable()) return -1;
      if (size >= kRecvBuffer) return platform::recvSome(s_, ptr, size);
      in_.resize(kRecvBuffer);
      pos_ = 0;
      long n = platform::recvSome(s_, in_.data(), kRecvBuffer);
      in_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (s_ < 0) {
      out_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!is_writable()) return -1;
    return platform::sendSome(s_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (s_ >= 0) platform::socketAddress(s_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (s_ >= 0) platform::socketAddress(s_, false, ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(s_); }
  std::string& written() { return out_; }

 private:
  int waitMs() const {
    if (deadline_ == Clock::time_point::max()) return kSocketWaitMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kSocketWaitMs));
  }

  platform::Socket s_;  // -1: no socket (offline); answers collect in out_
  std::string in_;
  size_t pos_ = 0;
  Clock::time_point deadline_;
  std::string out_;
};

namespace {
thread_local Transport::Connection* tlsConn = nullptr;
}  // namespace

Transport::Transport(Router router, HubLimits limits) : gate_(std::move(router)), limits_(limits) {
  set_keep_alive_timeout(kKeepAliveSeconds);
  set_keep_alive_max_count(kKeepAliveMax);
  set_payload_max_length(kPayloadMax);
  // No other site's page may use an answer of this server as a resource of
  // its own (which would also tell it the port).
  set_default_headers({{"Cross-Origin-Resource-Policy", "same-origin"}});
  // Every request meets the gate before the library reads any of its body.
  set_pre_routing_handler(
      [this](const Request& req, Response& res) { return gate_.check(req, res, tlsPassage); });
  // A header route that passed it goes on here once its body is read, or,
  // for an upload, with a reader of the body as it arrives: the library
  // hands a reader only to handlers registered for a path of their own.
  auto enter = [this](const Request& req, Response& res, const httplib::ContentReader* reader) {
    if (tlsPassage.route) {
      // The call proved the token: socket waits lose the head's deadline,
      // and the connection is held longer between requests.
      tlsTrusted = true;
      if (tlsConn) tlsConn->lift();
    }
    gate_.enter(req, res, reader, tlsPassage);
  };
  for (const auto& path : gate_.uploadPaths()) {
    auto exact = std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    auto streamed = [enter](const Request& req, Response& res, const httplib::ContentReader& reader) {
      enter(req, res, &reader);
    };
    Post(exact, streamed);
    Put(exact, streamed);
    Patch(exact, streamed);
    Delete(exact, streamed);
  }
  auto whole = [enter](const Request& req, Response& res) { enter(req, res, nullptr); };
  Get(".*", whole);
  Post(".*", whole);
  Put(".*", whole);
  Patch(".*", whole);
  Delete(".*", whole);
  Options(".*", whole);
  // After a request that could not be read, what follows on the
  // connection cannot be trusted to start a request: close it.
  set_logger([](const Request&, const Response& res) {
    if (res.status == 400 || res.status == 413 || res.status == 414 || res.status == 415 ||
        res.status == 416 || res.status == 431)
      tlsPassage.closeAfter = true;
  });
  set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    fail(res, Error::internal("request failed: " + what));
  });
}

bool Transport::answerOne(Connection& conn, bool& trusted) {
  tlsConn = &conn;
  tlsPassage = {};
  tlsTrusted = false;
  bool closed = false;
  bool ok = false;
  try {
    ok = process_request(conn, stopping_, closed, [](Request& req) {
      // Answers go out uncompressed: a compressor would hold back the
      // lines of a streamed answer, and the page is on this computer.
      req.headers.erase("Accept-Encoding");
      // A request without Content-Length or chunked encoding has no body.
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        req.headers.emplace("Content-Length", "0");
    });
  } catch (const std::exception& e) {
    logf("connection failed: {}", e.what());
  }
  if (tlsTrusted) trusted = true;
  tlsConn = nullptr;
  return ok && !closed && !tlsPassage.closeAfter;
}

bool Transport::serveHeld(Held& h) {
  tlsSocket = h.sock;
  platform::setBlocking(h.sock, true);
  Connection conn(h.sock, prepared(h.in, h.head), Clock::now() + limits_.headDeadline);
  bool keep = answerOne(conn, h.trusted);
  h.in = conn.rest();
  tlsSocket = -1;
  return keep;
}

std::string Transport::answerOffline(std::string_view input) {
  std::string in(input), out;
  bool trusted = false;
  for (;;) {
    auto scan = scanHead(in);
    if (scan.state == HeadState::incomplete) break;  // a server would wait, then close
    if (scan.state != HeadState::complete) {
      out += headLimitAnswer(scan.state);
      break;
    }
    Connection conn(-1, prepared(in, scan.length), Clock::now() + limits_.headDeadline);
    bool keep = answerOne(conn, trusted);
    out += conn.written();
    in = conn.rest();
    if (!keep) break;
  }
  return out;
}

}  // namespace iw::server
