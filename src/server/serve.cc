#include "server/serve.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>

#include "core/log.h"
#include "core/settings.h"
#include "core/token.h"
#include "platform/listen.h"
#include "server/connection.h"
#include "server/guard.h"
#include "server/head.h"
#include "server/lifecycle.h"

namespace iw::server {
namespace {

using httplib::Server;
using Clock = std::chrono::steady_clock;

// Connections the system keeps waiting to be accepted: a browser opens six
// at once, and a burst of many more is accepted without a wait.
constexpr int kBacklog = 1024;
constexpr int kRecvBuffer = 4096;
// Waits inside a token-checked request (a stalled upload, a reader that
// stopped reading). They bound a single socket wait, never the length of an
// answer. Before the token is checked, the head deadline bounds everything.
constexpr int kSocketWaitMs = 5 * 60 * 1000;
// The keep-alive time announced to clients, and requests per connection.
constexpr int kKeepAliveSeconds = 60;
constexpr size_t kKeepAliveMax = 10000;
// A JSON request body; uploads read theirs as a stream, without this limit.
constexpr unsigned long long kJsonBodyMax = 1024 * 1024;
// The HTTP library's own bound on any body, above every route's own limit:
// a restore takes a backup of any size the tablet could hold (64 GB).
constexpr std::size_t kPayloadMax = std::size_t{64} << 30;

class Connection;
thread_local platform::Socket tlsSocket = -1;
thread_local Connection* tlsConn = nullptr;
thread_local bool tlsCloseAfter = false;  // the request left bytes unread
thread_local bool tlsTrusted = false;     // the request passed the token check

void plain(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// Content-Length as a number: one header of decimal digits only (a "-1" or
// a list would otherwise be read as a huge or a wrong length).
std::optional<unsigned long long> contentLength(const Request& req) {
  if (req.get_header_value_count("Content-Length") != 1) return std::nullopt;
  const auto& v = req.get_header_value("Content-Length");
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(v);
}

// A body the library would inflate on the way in: refused, since an inflated
// body escapes every size limit that its length was checked against.
bool compressedBody(const Request& req) {
  if (!req.has_header("Content-Encoding")) return false;
  return req.get_header_value_count("Content-Encoding") != 1 ||
         req.get_header_value("Content-Encoding") != "identity";
}

bool hasBody(const Request& req) {
  auto len = req.get_header_value("Content-Length");
  return (!len.empty() && len != "0") || req.has_header("Transfer-Encoding");
}

// A connection's bytes: first those already received (the request head and
// what came after it), then the socket's. Until lift(), every wait ends at
// the deadline of the request's head.
class Connection : public httplib::Stream {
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

// Whether a connection comes from this program's user. Refusals are logged
// once: another user could fill the log otherwise.
bool admitPeer(platform::Socket s) {
  static std::atomic<bool> told{false};
  auto same = platform::peerIsSameUser(s);
  if (same && *same) return true;
  if (!told.exchange(true))
    logLine(same ? "refused a connection from another user's program (later ones are not logged)"
                 : "refused a connection whose user could not be found out (later ones are not logged)");
  return false;
}

}  // namespace

platform::Socket currentConnection() { return tlsSocket; }

struct HttpServer::Engine : Server {
  Router router;
  std::unordered_map<std::string, const Router::Route*> byPath;
  std::atomic<int> port{0};
  HubLimits limits;
  platform::Socket listener = platform::badSocket;
  std::unique_ptr<Hub> hub;
  std::atomic<bool> stopping{false};

  Engine(Router r, HubLimits lim) : router(std::move(r)), limits(lim) {
    for (const auto& route : router.table()) byPath.emplace(route.path, &route);
    set_keep_alive_timeout(kKeepAliveSeconds);
    set_keep_alive_max_count(kKeepAliveMax);
    set_payload_max_length(kPayloadMax);
    // No other site's page may use an answer of this server as a resource of
    // its own (which would also tell it the port).
    set_default_headers({{"Cross-Origin-Resource-Policy", "same-origin"}});
    set_pre_routing_handler([this](const Request& req, Response& res) { return screen(req, res); });
    // Upload routes take their body as a stream; every other body is read
    // whole before the handler runs.
    for (const auto& route : router.table()) {
      if (!route.uploadHandler) continue;
      auto exact = std::regex_replace(route.path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
      auto streamed = [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
        runApi(req, res, &reader);
      };
      Post(exact, streamed);
      Put(exact, streamed);
      Patch(exact, streamed);
      Delete(exact, streamed);
    }
    auto dispatch = [this](const Request& req, Response& res) { runApi(req, res, nullptr); };
    Get(".*", dispatch);
    Post(".*", dispatch);
    Put(".*", dispatch);
    Patch(".*", dispatch);
    Delete(".*", dispatch);
    Options(".*", dispatch);
    // After a request that could not be read, what follows on the
    // connection cannot be trusted to start a request: close it.
    set_logger([](const Request&, const Response& res) {
      if (res.status == 400 || res.status == 413 || res.status == 414 || res.status == 415 ||
          res.status == 416 || res.status == 431)
        tlsCloseAfter = true;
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

  const Router::Route* find(const std::string& path) const {
    auto it = byPath.find(path);
    return it == byPath.end() ? nullptr : it->second;
  }

  // Runs before the request body is read: the Host check, unknown paths, the
  // routes without a token, and the token check. Only a token-checked API
  // call goes on to have its body read.
  HandlerResponse screen(const Request& req, Response& res) {
    if (req.get_header_value_count("Host") != 1 || !hostAllowed(req.get_header_value("Host"), port)) {
      plain(res, 403, "forbidden\n");
      tlsCloseAfter = true;
      return HandlerResponse::Handled;
    }
    const auto* route = find(req.path);
    if (route && route->tokenChecked) {
      auto length = contentLength(req);
      if (!sameToken(req.get_header_value("X-Inkwren"), settings().token)) {
        plain(res, 403, "forbidden\n");
      } else if (!length && !req.has_header("Transfer-Encoding")) {
        plain(res, 400, "bad request\n");
      } else if (compressedBody(req)) {
        plain(res, 415, "compressed request bodies are not accepted\n");
      } else if (route->uploadHandler) {
        return HandlerResponse::Unhandled;
      } else if (req.has_header("Transfer-Encoding")) {
        plain(res, 411, "length required\n");  // the page always sends a length
      } else if (*length > kJsonBodyMax) {
        plain(res, 413, "request body too large\n");
      } else {
        return HandlerResponse::Unhandled;
      }
    } else if (route) {
      route->handler(req, res);
    } else {
      plain(res, 404, "404 page not found\n");
    }
    if (hasBody(req)) tlsCloseAfter = true;
    return HandlerResponse::Handled;
  }

  // A token-checked API call: its body read, or `reader` for an upload.
  void runApi(const Request& req, Response& res, const httplib::ContentReader* reader) {
    const auto* route = find(req.path);
    if (!route || !route->tokenChecked) return plain(res, 404, "404 page not found\n");
    tlsTrusted = true;
    if (tlsConn) tlsConn->lift();
    cancelBye();
    noteActivity();
    if (!route->uploadHandler) return route->handler(req, res);
    if (reader) return route->uploadHandler(req, res, *reader);
    // A method without a body (GET): the upload handler finds nothing to read.
    httplib::ContentReader empty(
        [](httplib::ContentReceiver) { return true; },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
    route->uploadHandler(req, res, empty);
  }

  // Streamed answers write only while the server is marked as listening.
  void markServing(bool on, socket_t s) { svr_sock_ = on ? s : INVALID_SOCKET; }

  // Answers the one request whose complete head begins conn's bytes; true
  // when the connection may carry another.
  bool answerOne(Connection& conn, bool& trusted) {
    tlsConn = &conn;
    tlsCloseAfter = false;
    tlsTrusted = false;
    bool closed = false;
    bool ok = false;
    try {
      ok = process_request(conn, stopping, closed, [](Request& req) {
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
    return ok && !closed && !tlsCloseAfter;
  }

  // The head of `in`, complete, without its Range lines, and what follows.
  static std::string prepared(const std::string& in) {
    auto scan = scanHead(in);
    return withoutRange(std::string_view(in).substr(0, scan.length)) + in.substr(scan.length);
  }

  bool serveHeld(Held& h) {
    tlsSocket = h.sock;
    platform::setBlocking(h.sock, true);
    Connection conn(h.sock, prepared(h.in), Clock::now() + limits.headDeadline);
    bool keep = answerOne(conn, h.trusted);
    h.in = conn.rest();
    tlsSocket = -1;
    return keep;
  }

  std::string answerOffline(std::string_view input) {
    std::string in(input), out;
    bool trusted = false;
    for (;;) {
      auto scan = scanHead(in);
      if (scan.state == HeadState::incomplete) break;  // a server would wait, then close
      if (scan.state != HeadState::complete) {
        out += headLimitAnswer(scan.state);
        break;
      }
      Connection conn(-1, prepared(in), Clock::now() + limits.headDeadline);
      bool keep = answerOne(conn, trusted);
      out += conn.written();
      in = conn.rest();
      if (!keep) break;
    }
    return out;
  }
};

HttpServer::HttpServer(Router router, HubLimits limits)
    : engine_(std::make_unique<Engine>(std::move(router), limits)) {}

HttpServer::~HttpServer() {
  engine_->hub.reset();
  engine_->markServing(false, INVALID_SOCKET);
  if (engine_->listener != platform::badSocket) platform::closeSocket(engine_->listener);
}

Status HttpServer::listen(const std::string& addr) {
  std::string host;
  int port = 0;
  if (!splitHostPort(addr, host, port)) return fail(Error::internal("listen tcp " + addr + ": bad address"));
  if (!isLoopbackHost(host))
    return fail(Error::internal("listen tcp " + addr + ": not a loopback address (use 127.0.0.1)"));
  auto sock = platform::listenTcp(host, port, kBacklog);
  if (!sock) return fail(Error::internal("listen tcp " + addr + ": " + sock.error()));
  auto& e = *engine_;
  e.listener = *sock;
  std::string ip;
  int actual = 0;
  platform::socketAddress(e.listener, false, ip, actual);
  e.port = actual;
  e.markServing(true, static_cast<socket_t>(e.listener));
  e.hub = std::make_unique<Hub>(
      e.listener, [&e](Held& h) { return e.serveHeld(h); }, admitPeer, e.limits);
  return {};
}

std::string HttpServer::address() const {
  std::string ip;
  int port = 0;
  platform::socketAddress(engine_->listener, false, ip, port);
  if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(port);
}

int HttpServer::port() const { return engine_->port; }

Status HttpServer::serve() {
  if (!engine_->hub) return fail(Error::internal("serving stopped: not listening"));
  engine_->hub->run();
  return {};
}

void HttpServer::stop() {
  engine_->stopping = true;
  engine_->markServing(false, INVALID_SOCKET);  // streamed answers stop writing
  if (engine_->hub) engine_->hub->stop();
}

OfflineServer::OfflineServer(Router router, int port)
    : engine_(std::make_unique<HttpServer::Engine>(std::move(router), HubLimits{})) {
  engine_->port = port;
  engine_->markServing(true, 0);  // never closed: the offline server has no socket
}

OfflineServer::~OfflineServer() = default;

std::string OfflineServer::answer(std::string_view input) { return engine_->answerOffline(input); }

}  // namespace iw::server
