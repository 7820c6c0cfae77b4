#include "server/gate.h"

#include <optional>

#include "core/settings.h"
#include "core/token.h"
#include "server/guard.h"
#include "server/lifecycle.h"

namespace iw::server {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// A JSON request body; uploads read theirs as a stream, without this limit.
constexpr unsigned long long kJsonBodyMax = 1024 * 1024;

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

// Whether a header route's body may be read: answers the refusal and returns
// false when not. JSON bodies are read whole, so they need a length within
// the limit; uploads read theirs as a stream, of any length.
bool bodyAccepted(const Router::Route& route, const Request& req, Response& res) {
  auto length = contentLength(req);
  const bool chunked = req.has_header("Transfer-Encoding");
  if (!length && !chunked) {
    plain(res, 400, "bad request\n");
  } else if (compressedBody(req)) {
    plain(res, 415, "compressed request bodies are not accepted\n");
  } else if (route.uploadHandler) {
    return true;
  } else if (chunked) {
    plain(res, 411, "length required\n");  // the page always sends a length
  } else if (*length > kJsonBodyMax) {
    plain(res, 413, "request body too large\n");
  } else {
    return true;
  }
  return false;
}

}  // namespace

Gate::Gate(Router router) : router_(std::move(router)) {
  for (const auto& route : router_.table()) byPath_.emplace(route.path, &route);
}

std::vector<std::string> Gate::uploadPaths() const {
  std::vector<std::string> out;
  for (const auto& route : router_.table())
    if (route.uploadHandler) out.push_back(route.path);
  return out;
}

HandlerResponse Gate::check(const Request& req, Response& res, Passage& passage) const {
  // Host first: a page of another site that points its own name at this
  // address learns nothing, not even which paths exist.
  if (req.get_header_value_count("Host") != 1 || !hostAllowed(req.get_header_value("Host"), port_)) {
    plain(res, 403, "forbidden\n");
    passage.closeAfter = true;
    return HandlerResponse::Handled;
  }
  auto it = byPath_.find(req.path);
  const Router::Route* route = it == byPath_.end() ? nullptr : it->second;
  if (!route) {
    notFound(res);
  } else if (route->link) {
    passLink(*route, req, res);
  } else if (!route->tokenChecked) {
    route->handler(req, res);
  } else if (!sameToken(req.get_header_value("X-Inkwren"), settings().token)) {
    plain(res, 403, "forbidden\n");
  } else if (bodyAccepted(*route, req, res)) {
    passage.route = route;
    return HandlerResponse::Unhandled;
  }
  // The body of a request answered here is never read: what follows it on
  // the connection cannot be taken for the next request.
  if (hasBody(req)) passage.closeAfter = true;
  return HandlerResponse::Handled;
}

void Gate::passLink(const Router::Route& route, const Request& req, Response& res) const {
  const bool beacon = route.link == LinkKind::beacon;
  if (!sameToken(req.get_param_value("t"), settings().token)) {
    // A beacon's answer is never read: a wrong token changes nothing.
    if (beacon) {
      res.status = 200;
    } else {
      plain(res, 403, "forbidden\n");
    }
    return;
  }
  // A download is the page at work, so a pending bye is called off; it is
  // not an API call, so a long download alone does not keep the program up.
  // The beacon says the page is leaving: it calls nothing off.
  if (!beacon) cancelBye();
  route.handler(req, res);
}

void Gate::enter(const Request& req, Response& res, const httplib::ContentReader* reader,
                 const Passage& passage) const {
  const Router::Route* route = passage.route;
  if (!route) return notFound(res);
  // An accepted API call: the page is there, and the program is in use.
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

}  // namespace iw::server
