// One-time launch codes and the session cookie they are traded for.
#include "server/launch.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "core/token.h"

namespace iw::server {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto kCodeLife = std::chrono::minutes(10);
// Codes are made per browser opening; a handful is plenty, and the oldest
// goes first when a caller keeps asking.
constexpr std::size_t kMaxCodes = 16;

struct Pending {
  std::string code;
  clock::time_point made;
};

std::mutex mu;
std::vector<Pending> pending;

}  // namespace

std::string newLaunchCode() {
  std::string code = makeToken();
  if (code.empty()) return code;
  std::lock_guard lock(mu);
  if (pending.size() >= kMaxCodes) pending.erase(pending.begin());
  pending.push_back({code, clock::now()});
  return code;
}

std::string launchAddress(const std::string& address) {
  auto code = newLaunchCode();
  return code.empty() ? address : address + "?launch=" + code;
}

bool redeemLaunchCode(std::string_view code) {
  if (code.empty()) return false;
  std::lock_guard lock(mu);
  const auto now = clock::now();
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (!sameToken(code, it->code)) continue;
    const bool live = now - it->made < kCodeLife;
    pending.erase(it);
    return live;
  }
  return false;
}

std::string sessionCookieName(std::string_view host) {
  std::string port;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    for (char c : host.substr(colon + 1))
      if (c >= '0' && c <= '9') port += c;
  }
  return "inkwren_" + (port.empty() ? std::string("80") : port);
}

const std::string& sessionSecret() {
  static const std::string secret = makeToken();
  return secret;
}

bool hasSession(std::string_view header, std::string_view name) {
  const std::string& secret = sessionSecret();
  if (secret.empty()) return false;
  bool found = false;
  while (!header.empty()) {
    auto semi = header.find(';');
    auto part = text::trimmed(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos || text::trimmed(part.substr(0, eq)) != name) continue;
    // Every cookie of that name is compared, so none can shadow another.
    if (sameToken(text::trimmed(part.substr(eq + 1)), secret)) found = true;
  }
  return found;
}

}  // namespace iw::server
