#pragma once
// The HTTP server: listens on a loopback address and answers with a Router.
// Connections are held by a Hub (server/hub.h) between requests and answered
// on worker threads (server/transport.h) once a whole request head has
// arrived, so idle keep-alive connections and long streamed answers never
// hold up another request, and no other user's program, slow sender or flood
// of connections can hold the page out. Every request passes the gate
// (server/gate.h). No time limit cuts a token-checked answer short.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "server/http.h"
#include "server/hub.h"

namespace iw::server {

class Transport;

class HttpServer {
 public:
  explicit HttpServer(Router router, HubLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds to "host:port" ("127.0.0.1:0" picks a free port). Only loopback
  /// addresses are accepted: the page holds the token.
  Status listen(const std::string& addr);
  /// The address as the system reports it, e.g. "127.0.0.1:50123".
  std::string address() const;
  int port() const;
  /// Answers requests until stop(); an error if serving failed.
  Status serve();
  /// Stops serving; open connections end after their current request.
  void stop();

 private:
  std::unique_ptr<Transport> transport_;
  HubLimits limits_;
  platform::Socket listener_ = platform::badSocket;
  std::atomic<int> port_{0};
  std::unique_ptr<Hub> hub_;
};

/// The server's answer to `input`, taken as everything one connection sent,
/// without a socket: request heads are checked and routed as on a real
/// connection to a server on `port`. For tests and fuzzing.
class OfflineServer {
 public:
  OfflineServer(Router router, int port);
  ~OfflineServer();
  std::string answer(std::string_view input);

 private:
  std::unique_ptr<Transport> transport_;
};

/// Splits "host:port" (IPv6 hosts in brackets); false when malformed.
bool splitHostPort(const std::string& addr, std::string& host, int& port);

/// True for "localhost", 127.x.x.x and ::1.
bool isLoopbackHost(const std::string& host);

}  // namespace iw::server
