#pragma once
// The server's transport: a connection's bytes as the HTTP library reads and
// writes them, and the answer to one request at a time, through the gate.
// A held connection (server/hub.h) is answered on a worker thread; offline,
// everything a connection sent is answered without a socket.
#include <atomic>
#include <string>
#include <string_view>

#include "server/gate.h"
#include "server/http.h"
#include "server/hub.h"

namespace iw::server {

class Transport : public httplib::Server {
 public:
  Transport(Router router, HubLimits limits);
  /// A connection's bytes as the library reads and writes them.
  class Connection;

  /// The port that requests must name as their Host.
  void setPort(int port) { gate_.setPort(port); }
  /// Streamed answers write only while the server is marked as serving.
  void markServing(bool on, socket_t s) { svr_sock_ = on ? s : INVALID_SOCKET; }
  /// Open connections end after their current request.
  void stopServing() { stopping_ = true; }

  /// Answers the request whose complete head begins `held.in`, leaving the
  /// bytes after it in `held.in`; true when the connection may carry another.
  bool serveHeld(Held& held);
  /// The answers to everything one connection sent (`input`), as a server
  /// would write them, until the connection would close or wait for more.
  std::string answerOffline(std::string_view input);

 private:
  bool answerOne(Connection& conn, bool& trusted);

  Gate gate_;
  HubLimits limits_;
  std::atomic<bool> stopping_{false};
};

}  // namespace iw::server
