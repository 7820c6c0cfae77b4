#pragma once
// The page is served only to the browser this program opened: it opens the
// page's address with a one-time launch code, and the page's first load
// trades that code for a cookie that only this run of the program knows
// (HttpOnly, SameSite=Strict). The page holds the access token, so another
// program on this computer that asks for "/" without the cookie gets a short
// page that says how to open the real one, and no token.
#include <string>
#include <string_view>

namespace iw::server {

/// A fresh launch code, good for one use within ten minutes; empty when the
/// system's random source fails.
std::string newLaunchCode();

/// The page's address with a fresh launch code ("http://127.0.0.1:P/?launch=C");
/// the bare address when no code could be made.
std::string launchAddress(const std::string& address);

/// True the first time a live code is given; false for anything else.
bool redeemLaunchCode(std::string_view code);

/// The session cookie's name for the page served on `host` ("127.0.0.1:P"):
/// cookies are kept per host name, not per port, so the port is in the name.
std::string sessionCookieName(std::string_view host);

/// The session cookie's value (made once per run).
const std::string& sessionSecret();

/// True when a Cookie header holds this run's session cookie under `name`.
bool hasSession(std::string_view cookieHeader, std::string_view name);

}  // namespace iw::server
