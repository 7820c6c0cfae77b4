/*
 * Works out where a redirect leads and whether that step may be taken, from the text alone and
 * with no shared state. followRedirect first builds an absolute address from the current one and
 * the Location text, then tests the scheme and host of the result, so relative and absolute forms
 * meet the same checks. The host helpers also serve a caller that has let its HTTP library follow
 * the redirects and knows just the address reached.
 */
#include "core/redirect.h"

#include <algorithm>
#include <cctype>

namespace iw {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an absolute address ("http", "https"), lower case; "" when none.
std::string schemeOf(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return "";
  auto scheme = url.substr(0, colon);
  if (scheme.empty() ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") !=
          std::string_view::npos)
    return "";
  return lower(scheme);
}

}  // namespace

std::string hostOf(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return "";
  auto rest = url.substr(start + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets come before the cut at a colon, since an IPv6 host has colons itself: "[::1]:8080"
  // gives "::1".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? "" : lower(authority.substr(1, close - 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

bool loopbackHost(std::string_view h) {
  std::string host = lower(h);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost") || host == "0.0.0.0" || host == "::1" ||
      host == "::" || host == "0:0:0:0:0:0:0:1")
    return true;
  if (host.starts_with("::ffff:")) host = host.substr(7);
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

Result<std::string> followRedirect(std::string_view from, std::string_view location) {
  std::string to;
  const std::string fromScheme = schemeOf(from);
  if (location.starts_with("//")) {
    to = fromScheme + ":" + std::string(location);
  } else if (!schemeOf(location).empty()) {
    to = std::string(location);
  } else {
    // A path on the same computer: absolute, or relative to the current folder.
    auto start = from.find("://") + 3;
    auto pathAt = from.find_first_of("/?#", start);
    std::string origin(from.substr(0, pathAt));
    if (location.starts_with("/")) {
      to = origin + std::string(location);
    } else {
      std::string path = pathAt == std::string_view::npos ? "/" : std::string(from.substr(pathAt));
      path = path.substr(0, path.find_first_of("?#"));
      to = origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
    }
  }
  const std::string toScheme = schemeOf(to);
  if (toScheme != "http" && toScheme != "https")
    return fail(Error::internal("redirect to an unsupported address: " + to));
  if (fromScheme == "https" && toScheme == "http")
    return fail(Error::internal("refused a redirect from https to plain http: " + to));
  // A step that starts on this computer may stay on it.
  if (loopbackHost(hostOf(to)) && !loopbackHost(hostOf(from)))
    return fail(Error::internal("refused a redirect to this computer: " + to));
  return to;
}

}  // namespace iw
