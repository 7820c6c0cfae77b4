// Route helpers shared by every area: the router's table, JSON answers and
// request bodies, and the error answer.
#include "server/http.h"

#include "core/log.h"
#include "core/text.h"

namespace iw::server {
namespace {

// The generic message for any error that was not made for the user.
constexpr std::string_view kGeneric = "Something went wrong. Please try again.";

// Escapes "<", ">" and "&" so a JSON answer can never be read as markup.
// They can only occur inside strings, where \u escapes mean the same.
std::string escapeMarkup(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <class J>
void writeAny(Response& res, const J& value) {
  res.status = 200;
  // Invalid UTF-8 in a text is replaced rather than failing the answer.
  res.set_content(escapeMarkup(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n",
                  "application/json");
}

}  // namespace

void Router::open(std::string path, Handler h) { routes_.push_back({std::move(path), false, std::move(h)}); }

void Router::api(std::string path, Handler h) { routes_.push_back({std::move(path), true, std::move(h)}); }

void Router::upload(std::string path, UploadHandler h) {
  routes_.push_back({std::move(path), true, nullptr, std::move(h)});
}

void Router::link(std::string path, LinkKind kind, Handler h) {
  routes_.push_back({std::move(path), true, std::move(h), nullptr, kind});
}

void writeJSON(Response& res, const nlohmann::json& value) { writeAny(res, value); }

void writeJSON(Response& res, const nlohmann::ordered_json& value) { writeAny(res, value); }

void fail(Response& res, const Error& err) {
  std::string msg = err.text;
  if (!err.friendly) {
    logLine(err.text);
    msg = kGeneric;
  }
  nlohmann::json j{{"ok", false}, {"error", msg}};
  if (err.detail) j["detail"] = *err.detail;
  writeJSON(res, j);
}

void plain(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void notFound(Response& res) { plain(res, 404, "404 page not found\n"); }

const nlohmann::json* Body::find(std::string_view key) const {
  if (!j_.is_object()) return nullptr;
  if (auto it = j_.find(std::string(key)); it != j_.end()) return &*it;
  for (auto it = j_.begin(); it != j_.end(); ++it)
    if (text::equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

std::string Body::text(std::string_view key) const {
  auto* v = find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool Body::flag(std::string_view key) const {
  auto* v = find(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::int64_t Body::number(std::string_view key) const {
  auto* v = find(key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

std::vector<std::string> Body::texts(std::string_view key) const {
  std::vector<std::string> out;
  auto* v = find(key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

Body jsonDecode(const Request& req) {
  auto j = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) j = nlohmann::json::object();
  return Body(std::move(j));
}

}  // namespace iw::server
