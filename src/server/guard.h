#pragma once
// Checks made on every request before it is routed.
#include <string_view>

namespace iw::server {

/// True when a Host header names this server by its loopback address and
/// port: "127.0.0.1:<port>", "localhost:<port>" or "[::1]:<port>". Any other
/// name could be a web site that points its own name at 127.0.0.1 (DNS
/// rebinding) to read the page, which holds the token.
bool hostAllowed(std::string_view host, int port);

}  // namespace iw::server
