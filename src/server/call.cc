// Typed routes: the router makes the context (the route's time limit, and
// the page's going away when the route asks), reads the body, and writes
// the handler's answer or error, so handlers never touch HTTP.
#include <optional>

#include "server/http.h"
#include "server/page_watch.h"

namespace iw::server {
namespace {

template <class Answer>
Handler typed(CallOptions opt, std::function<Answer(const Context&, const Body&)> fn) {
  return [opt, fn = std::move(fn)](const Request& req, Response& res) {
    const Body body = jsonDecode(req);
    std::optional<PageWatch> watch;
    Context ctx = Context::background();
    if (opt.endsWithPage) ctx = watch.emplace().context();
    if (opt.limit > std::chrono::seconds::zero()) ctx = ctx.withTimeout(opt.limit);
    answer(res, fn(ctx, body));
  };
}

}  // namespace

Handler typedHandler(CallOptions opt, JsonCall fn) { return typed(opt, std::move(fn)); }

Handler typedHandler(CallOptions opt, RecordCall fn) { return typed(opt, std::move(fn)); }

Handler typedHandler(CallOptions opt, StatusCall fn) {
  return typedHandler(
      opt, JsonCall([fn = std::move(fn)](const Context& ctx, const Body& body) -> Result<nlohmann::json> {
        if (auto st = fn(ctx, body); !st) return iw::fail(st.error());
        return nlohmann::json::object();
      }));
}

void answer(Response& res, const Result<nlohmann::json>& r) {
  if (!r) return fail(res, r.error());
  nlohmann::json j = r->is_null() ? nlohmann::json::object() : *r;
  j["ok"] = true;
  writeJSON(res, j);
}

void answer(Response& res, const Result<nlohmann::ordered_json>& r) {
  if (!r) return fail(res, r.error());
  nlohmann::ordered_json j;
  j["ok"] = true;
  for (const auto& [key, value] : r->items()) j[key] = value;
  writeJSON(res, j);
}

}  // namespace iw::server
