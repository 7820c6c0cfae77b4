/*
 * Decides by text alone, with no name lookup and no shared state, whether a host and port mean
 * this machine; splitHostPort strips the brackets of an IPv6 host, the bare form in which
 * isLoopbackHost knows "::1".
 */
#include "server/guard.h"

#include <string>

#include "server/serve.h"

namespace iw::server {

bool hostAllowed(std::string_view host, int port) {
  // Until a real port is set, every Host is refused.
  if (port <= 0) return false;
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  if (name == "127.0.0.1" || name == "[::1]") return true;
  // The length of "localhost", which also keeps the index below within the literal.
  if (name.size() != 9) return false;
  for (size_t i = 0; i < name.size(); ++i) {  // host names ignore letter case
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "localhost"[i]) return false;
  }
  return true;
}

// Splits at the last colon: "[::1]:80" gives "::1" and 80, while "::1:80" is refused. The host may
// already be overwritten when this returns false.
bool splitHostPort(const std::string& addr, std::string& host, int& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  std::string p = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 host needs its brackets
  }
  // Five digits at most, so stoi cannot overflow.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(p);
  return port <= 65535;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // Dotted IPv4 with a first byte of 127.
  int parts = 0, value = -1, first = -1;
  // The added dot closes the last number. A value of -1 means no digit yet, so "127..1" fails.
  for (char c : host + ".") {
    if (c == '.') {
      if (value < 0 || value > 255) return false;
      if (parts++ == 0) first = value;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 999) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && first == 127;
}

}  // namespace iw::server
