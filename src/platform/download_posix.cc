// HTTP and HTTPS downloads on POSIX systems, through cpp-httplib with
// OpenSSL. Certificates are checked against the system's CA bundle (or the
// file named by SSL_CERT_FILE, as OpenSSL itself honours it).
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/redirect.h"
#include "platform/download.h"

namespace iw::platform {
namespace {

// A server that sends nothing for this long is taken as gone.
constexpr int kReadTimeoutSeconds = 60;
constexpr int kConnectTimeoutSeconds = 30;
constexpr int kMaxRedirects = 10;

struct Url {
  std::string origin;  ///< scheme://host[:port]
  std::string path;    ///< /path?query, "/" when none
};

// Splits an http(s) address into its origin and the rest; nothing when the
// address is not one.
std::optional<Url> splitUrl(const std::string& url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = std::string_view(url).substr(7);
  else if (url.starts_with("https://"))
    rest = std::string_view(url).substr(8);
  else
    return std::nullopt;
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.empty() || authority.find_first_of(" \t\r\n@\\") != std::string_view::npos)
    return std::nullopt;
  Url u;
  u.origin = url.substr(0, url.size() - rest.size()) + std::string(authority);
  std::string path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  if (auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  if (path.empty() || path[0] != '/') path = "/" + path;
  u.path = path;
  return u;
}

std::string caBundle() {
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) return f;
  for (const char* p :
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  return {};
}

// Stops the client once the context ends, so that a wait inside the client
// (connecting, a silent server) does not outlast the caller.
class Canceller {
 public:
  Canceller(httplib::Client& cli, const Context& ctx)
      : thread_([&cli, ctx, this](std::stop_token own) {
          // Either token ends the wait: the caller's, or our own at the end.
          std::stop_callback wake(own, [this] {
            { std::lock_guard g(mu_); }
            cv_.notify_all();
          });
          std::unique_lock lock(mu_);
          if (!ctx.waitUntil(cv_, lock, [&] { return own.stop_requested(); })) cli.stop();
        }) {}
  ~Canceller() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

// One GET without following redirects: the body of a 200 answer, or in
// `location` where a redirect leads.
Result<std::string> getOnce(const std::string& url, std::size_t maxBytes, const Context& ctx,
                            std::string& location) {
  location.clear();
  auto u = splitUrl(url);
  if (!u) return fail(Error::internal("bad address: " + url));
  if (ctx.done()) return fail(Error::internal("download cancelled"));
  httplib::Client cli(u->origin);
  if (!cli.is_valid()) return fail(Error::internal("bad address: " + url));
  cli.set_follow_location(false);
  cli.set_connection_timeout(kConnectTimeoutSeconds, 0);
  cli.set_read_timeout(kReadTimeoutSeconds, 0);
  cli.enable_server_certificate_verification(true);
  if (auto ca = caBundle(); !ca.empty()) cli.set_ca_cert_path(ca);

  std::string body;
  std::string statusText;
  bool tooLarge = false;
  httplib::Result r{nullptr, httplib::Error::Unknown};
  {
    Canceller cancel(cli, ctx);
    r = cli.Get(
        u->path, httplib::Headers{},
        [&](const httplib::Response& res) {
          if (res.status >= 300 && res.status < 400 && res.has_header("Location")) {
            location = res.get_header_value("Location");
            return false;
          }
          if (res.status != 200) {
            statusText = std::to_string(res.status) + (res.reason.empty() ? "" : " " + res.reason);
            return false;
          }
          return !ctx.done();
        },
        [&](const char* data, size_t n) {
          if (ctx.done()) return false;
          if (body.size() + n > maxBytes) {
            tooLarge = true;
            return false;
          }
          body.append(data, n);
          return true;
        });
  }
  if (!location.empty()) return std::string();
  if (!statusText.empty()) return fail(Error::internal("download failed: " + statusText));
  if (tooLarge) return fail(Error::internal("download too large"));
  if (ctx.done()) return fail(Error::internal("download cancelled"));
  if (!r) return fail(Error::internal("download " + url + ": " + httplib::to_string(r.error())));
  if (r->status != 200) {
    std::string st = std::to_string(r->status) + (r->reason.empty() ? "" : " " + r->reason);
    return fail(Error::internal("download failed: " + st));
  }
  return body;
}

}  // namespace

// Redirects are followed here, one step at a time, so that each step can be
// checked: never from https down to plain http, and never from another
// computer to this one.
Result<std::string> httpGet(const std::string& url, std::size_t maxBytes, const Context& ctx) {
  std::string at = url, location;
  for (int step = 0; step <= kMaxRedirects; ++step) {
    auto body = getOnce(at, maxBytes, ctx, location);
    if (!body || location.empty()) return body;
    auto next = followRedirect(at, location);
    if (!next) return fail(next.error());
    at = *next;
  }
  return fail(Error::internal("download " + url + ": too many redirects"));
}

}  // namespace iw::platform
