#include "server/serve.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <system_error>
#include <unordered_map>

#include "core/log.h"
#include "core/settings.h"
#include "core/token.h"
#include "server/connection.h"
#include "server/guard.h"
#include "server/lifecycle.h"

namespace iw::server {
namespace {

using httplib::Server;

constexpr int kRecvBuffer = 4096;
// Waits inside one request (a stalled upload, a reader that stopped reading).
// They bound a single socket wait, never the length of an answer.
constexpr int kSocketWaitMs = 5 * 60 * 1000;
// How long an idle keep-alive connection is kept open for the next request,
// and how many requests one connection may carry.
constexpr int kKeepAliveSeconds = 60;
constexpr size_t kKeepAliveMax = 10000;

thread_local platform::Socket tlsSocket = -1;
thread_local bool tlsCloseAfter = false;  // the request left bytes unread

void plain(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

bool hasBody(const Request& req) {
  auto len = req.get_header_value("Content-Length");
  return (!len.empty() && len != "0") || req.has_header("Transfer-Encoding");
}

// One accepted connection, read through a small buffer (the request parser
// reads a byte at a time).
class Connection : public httplib::Stream {
 public:
  explicit Connection(platform::Socket s) : s_(s) {}
  bool buffered() const { return pos_ < len_; }

  bool is_readable() const override {
    return buffered() || platform::pollSocket(s_, false, kSocketWaitMs) > 0;
  }
  bool is_writable() const override { return platform::pollSocket(s_, true, kSocketWaitMs) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (!is_readable()) return -1;
      if (size >= sizeof buf_) return platform::recvSome(s_, ptr, size);
      long n = platform::recvSome(s_, buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return platform::sendSome(s_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::socketAddress(s_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::socketAddress(s_, false, ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(s_); }

 private:
  platform::Socket s_;
  char buf_[kRecvBuffer];
  size_t pos_ = 0, len_ = 0;
};

// Runs every connection on a thread of its own; shutdown waits for them.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    auto run = [this](std::function<void()> f) {
      f();
      std::lock_guard lock(mu_);
      if (--running_ == 0) cv_.notify_all();
    };
    try {
      std::thread(run, fn).detach();
    } catch (const std::system_error&) {
      run(std::move(fn));  // no thread to be had: serve it here rather than drop it
    }
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace

platform::Socket currentConnection() { return tlsSocket; }

struct HttpServer::Engine : Server {
  Router router;
  std::unordered_map<std::string, const Router::Route*> byPath;
  std::atomic<int> port{0};

  explicit Engine(Router r) : router(std::move(r)) {
    for (const auto& route : router.table()) byPath.emplace(route.path, &route);
    new_task_queue = [] { return new ThreadPerConnection; };
    set_keep_alive_timeout(kKeepAliveSeconds);
    set_keep_alive_max_count(kKeepAliveMax);
    set_socket_options([](socket_t s) { platform::setListenerOptions(static_cast<platform::Socket>(s)); });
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
      if (res.status == 400 || res.status == 413 || res.status == 414 || res.status == 431)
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
      if (sameToken(req.get_header_value("X-Inkwren"), settings().token)) return HandlerResponse::Unhandled;
      plain(res, 403, "forbidden\n");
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

  // Waits for the next request on a kept-alive connection.
  bool nextRequest(Connection& c) {
    if (c.buffered()) return true;
    for (int waited = 0; waited < kKeepAliveSeconds * 1000; waited += 500) {
      if (svr_sock_ == INVALID_SOCKET) return false;
      int r = platform::pollSocket(static_cast<platform::Socket>(c.socket()), false, 500);
      if (r != 0) return r > 0;
    }
    return false;
  }

  platform::Socket listener() const { return static_cast<platform::Socket>(svr_sock_.load()); }

  bool process_and_close_socket(socket_t sock) override {
    auto s = static_cast<platform::Socket>(sock);
    tlsSocket = s;
    platform::setNoDelay(s);
    Connection conn(s);
    bool ok = false;
    try {
      for (size_t left = kKeepAliveMax; left > 0 && nextRequest(conn); --left) {
        bool closed = false;
        tlsCloseAfter = false;
        ok = process_request(conn, left == 1, closed, [](Request& req) {
          // Answers go out uncompressed: a compressor would hold back the
          // lines of a streamed answer, and the page is on this computer.
          req.headers.erase("Accept-Encoding");
          // A request without Content-Length or chunked encoding has no body.
          if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            req.headers.emplace("Content-Length", "0");
        });
        if (!ok || closed || tlsCloseAfter) break;
      }
    } catch (const std::exception& e) {
      logf("connection failed: {}", e.what());
    } catch (...) {
      logLine("connection failed");
    }
    platform::shutdownSocket(s);
    platform::closeSocket(s);
    tlsSocket = -1;
    return ok;
  }
};

bool splitHostPort(const std::string& addr, std::string& host, int& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  std::string p = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 host needs its brackets
  }
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(p);
  return port <= 65535;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // Dotted IPv4 with a first byte of 127.
  int parts = 0, value = -1, first = -1;
  for (char c : host + ".") {
    if (c == '.') {
      if (value < 0 || value > 255) return false;
      if (parts++ == 0) first = value;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 999) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && first == 127;
}

HttpServer::HttpServer(Router router) : engine_(std::make_unique<Engine>(std::move(router))) {}
HttpServer::~HttpServer() = default;

Status HttpServer::listen(const std::string& addr) {
  std::string host;
  int port = 0;
  if (!splitHostPort(addr, host, port)) return fail(Error::internal("listen tcp " + addr + ": bad address"));
  if (!isLoopbackHost(host))
    return fail(Error::internal("listen tcp " + addr + ": not a loopback address (use 127.0.0.1)"));
  bool ok = port == 0 ? engine_->bind_to_any_port(host) > 0 : engine_->bind_to_port(host, port);
  if (!ok) return fail(Error::internal("listen tcp " + addr + ": " + platform::lastErrorText()));
  std::string ip;
  int actual = 0;
  platform::socketAddress(engine_->listener(), false, ip, actual);
  engine_->port = actual;
  return {};
}

std::string HttpServer::address() const {
  std::string ip;
  int port = 0;
  platform::socketAddress(engine_->listener(), false, ip, port);
  if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(port);
}

int HttpServer::port() const { return engine_->port; }

Status HttpServer::serve() {
  if (!engine_->listen_after_bind()) return fail(Error::internal("serving stopped"));
  return {};
}

void HttpServer::stop() { engine_->stop(); }

}  // namespace iw::server
