#pragma once
// The one way into a route: every request passes the same checks in the same
// order (Host, route, token, body size) before its handler runs, and the
// calls that keep the program up are made here.
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/http.h"

namespace iw::server {

/// What the gate decided about the request in progress on a connection.
struct Passage {
  /// A header route whose checks passed: its body is read next, then enter().
  const Router::Route* route = nullptr;
  /// The connection cannot carry another request after this one.
  bool closeAfter = false;
};

class Gate {
 public:
  explicit Gate(Router router);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  /// The port that a request's Host must name.
  void setPort(int port) { port_ = port; }

  /// Runs before any of the body is read: the Host check, the route, the
  /// token and the body's size. Handled: answered here, either refused or by
  /// a route whose body is never read (the page, its files, links).
  /// Unhandled: a header route passed (`passage.route`); the body is read
  /// (or a reader made for an upload), then enter() runs it.
  httplib::Server::HandlerResponse check(const Request& req, Response& res, Passage& passage) const;

  /// Runs the header route that check() passed, its body read or, for an
  /// upload, `reader` (none for a method without a body).
  void enter(const Request& req, Response& res, const httplib::ContentReader* reader,
             const Passage& passage) const;

  /// The paths of the routes that read their body as a stream.
  std::vector<std::string> uploadPaths() const;

 private:
  void passLink(const Router::Route& route, const Request& req, Response& res) const;

  Router router_;
  std::unordered_map<std::string, const Router::Route*> byPath_;
  std::atomic<int> port_{0};
};

}  // namespace iw::server
