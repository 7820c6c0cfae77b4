#pragma once
// The HTTP frame shared by every area's routes: the router of exact paths,
// the token-checked API wrapper, JSON answers and request bodies, and
// streamed plain-text answers. Only server/ and the areas' routes.cc files
// include this; the logic below them never sees HTTP.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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

/// What a link route is for (see Router::link).
enum class LinkKind {
  download,  ///< a link the user follows: a wrong t gets 403; a right one calls off a pending bye
  beacon,    ///< the leave beacon: 200 and empty whatever t is; it never keeps the program up
};

/// Exact-path router; every method of a path is answered alike.
class Router {
 public:
  /// A path with no token check (the page and its files).
  void open(std::string path, Handler h);
  /// A path behind `api`: X-Inkwren must equal the token, else 403.
  void api(std::string path, Handler h);
  /// A path behind `api` whose handler reads the body as a stream.
  void upload(std::string path, UploadHandler h);
  /// A path the browser requests by itself (a download link, the leave
  /// beacon), which cannot carry X-Inkwren: the token is the query
  /// parameter t. Its body is never read.
  void link(std::string path, LinkKind kind, Handler h);

  struct Route {
    std::string path;
    bool tokenChecked;
    Handler handler;
    UploadHandler uploadHandler = nullptr;  ///< set for upload routes instead of handler
    /// Set for link routes.
    std::optional<LinkKind> link = std::nullopt;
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

/// A plain-text answer ("text/plain; charset=utf-8", nosniff).
void plain(Response& res, int status, std::string_view text);
/// 404 "404 page not found": a path or an embedded file that is not there.
void notFound(Response& res);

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

/// A typed route: the router makes its context, reads its body and writes
/// its answer; the handler only returns the answer's own keys.
struct CallOptions {
  std::chrono::seconds limit{0};  ///< the context's time limit; zero: none
  bool endsWithPage = false;      ///< the context also ends when the page goes away
};
using JsonCall = std::function<Result<nlohmann::json>(const Context&, const Body&)>;
using RecordCall = std::function<Result<nlohmann::ordered_json>(const Context&, const Body&)>;
using StatusCall = std::function<Status(const Context&, const Body&)>;
Handler typedHandler(CallOptions opt, JsonCall fn);
Handler typedHandler(CallOptions opt, RecordCall fn);
Handler typedHandler(CallOptions opt, StatusCall fn);

/// Registers `path` behind `api` as a typed route. fn(context, body) returns
/// Result<json> (keys sorted, "ok" among them), Result<ordered_json> ("ok"
/// first, then the keys in order) or Status (only "ok"); an error is answered
/// by `fail`.
template <class F>
void call(Router& r, std::string path, CallOptions opt, F fn) {
  using Answer = std::invoke_result_t<F&, const Context&, const Body&>;
  r.api(std::move(path),
        typedHandler(opt, std::function<Answer(const Context&, const Body&)>(std::move(fn))));
}

/// Writes {"ok": true} with the keys of a success, or `fail`s with its error.
void answer(Response& res, const Result<nlohmann::json>& r);
void answer(Response& res, const Result<nlohmann::ordered_json>& r);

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
