#include "server/guard.h"

#include <string>

namespace iw::server {

bool hostAllowed(std::string_view host, int port) {
  if (port <= 0) return false;
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  if (name == "127.0.0.1" || name == "[::1]") return true;
  if (name.size() != 9) return false;
  for (size_t i = 0; i < name.size(); ++i) {  // host names ignore letter case
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "localhost"[i]) return false;
  }
  return true;
}

}  // namespace iw::server
