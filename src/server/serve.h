#pragma once
// The HTTP server: listens on a loopback address and answers with a Router.
// Each connection runs on a thread of its own, so idle keep-alive connections
// and long streamed answers never hold up another request; no time limit
// cuts a long answer short.
#include <memory>
#include <string>

#include "core/error.h"
#include "server/http.h"

namespace iw::server {

class HttpServer {
 public:
  explicit HttpServer(Router router);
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

  struct Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

/// Splits "host:port" (IPv6 hosts in brackets); false when malformed.
bool splitHostPort(const std::string& addr, std::string& host, int& port);

/// True for "localhost", 127.x.x.x and ::1.
bool isLoopbackHost(const std::string& host);

}  // namespace iw::server
