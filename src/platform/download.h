#pragma once
// Fetching a document over HTTP or HTTPS: the catalog, an app's zip, the
// program's own release information. Certificate checks are always on (the
// system's trusted certificates: the CA bundle on Linux, the certificate
// store on Windows) and redirects are followed, but never from https down to
// plain http, nor (on POSIX) from another computer to this one. One implementation per
// platform (download_posix.cc, download_windows.cc).
#include <cstddef>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace iw::platform {

/// The body of a GET of `url` (http:// or https://) answered with status 200,
/// after following redirects. Fails when the body would pass `maxBytes`, when
/// the answer is not 200, on a certificate or connection failure, and when
/// `ctx` ends (each checked while the body arrives).
Result<std::string> httpGet(const std::string& url, std::size_t maxBytes, const Context& ctx);

}  // namespace iw::platform
