#pragma once
// The HTTP frame shared by every area's routes: the router of exact paths,
// the token-checked API wrapper, JSON answers and request bodies, and
// streamed plain-text answers. Only server/ and the areas' routes.cc files
// include this; the logic below them never sees HTTP.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::server {

using Request = httplib::Request;
using Response = httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;
/// A handler that reads the request body itself, as it arrives (uploads):
/// reader(receiver) for a plain body, reader(header, receiver) for a
/// multipart form. Nothing of the body has been read before it runs.
using UploadHandler = std::function<void(const Request&, Response&, const httplib::ContentReader&)>;

/// Exact-path router; every method of a path is answered alike.
class Router {
 public:
  /// A path with no token check (the page and its files, the bye beacon).
  void open(std::string path, Handler h);
  /// A path behind `api`: X-Inkwren must equal the token, else 403.
  void api(std::string path, Handler h);
  /// A path behind `api` whose handler reads the body as a stream.
  void upload(std::string path, UploadHandler h);

  struct Route {
    std::string path;
    bool tokenChecked;
    Handler handler;
    UploadHandler uploadHandler = nullptr;  ///< set for upload routes instead of handler
  };
  const std::vector<Route>& table() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

/// Writes value as the JSON answer (status 200, "<", ">", "&" escaped, a line
/// feed after it). json gives sorted keys (maps); ordered_json keeps the
/// declared order (records).
void writeJSON(Response& res, const nlohmann::json& value);
void writeJSON(Response& res, const nlohmann::ordered_json& value);

/// Writes {"error": message, "ok": false}; an internal error is logged and
/// answered with the generic message.
void fail(Response& res, const Error& err);

/// A request body read without regard to the case of its keys. A body that
/// does not decode leaves every field empty.
class Body {
 public:
  explicit Body(nlohmann::json j) : j_(std::move(j)) {}
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::int64_t number(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  nlohmann::json j_;
};
Body jsonDecode(const Request& req);

/// Writes the lines of a streamed plain-text answer.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  /// Writes text and "\n" and flushes at once; false once the client is gone.
  virtual bool line(std::string_view text) = 0;
};

/// Answers with a streamed text body ("text/plain; charset=utf-8",
/// "X-Content-Type-Options: nosniff"). `body` runs after the handler returns,
/// with a context whose stop token is requested when the page goes away.
void streamAnswer(Response& res, std::function<void(const Context&, LineWriter&)> body);

}  // namespace iw::server
