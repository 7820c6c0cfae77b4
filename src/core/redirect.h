#pragma once
// Where a download's redirect leads, and whether it may be followed.
#include <string>
#include <string_view>

#include "core/error.h"

namespace iw {

/// The host of an http(s) address, without brackets or port; "" when none.
std::string hostOf(std::string_view url);

/// Whether a host name is this computer (localhost, 127.0.0.0/8, ::1, 0.0.0.0).
bool loopbackHost(std::string_view host);

/// The absolute address that a redirect from `from` to `location` (absolute,
/// scheme-relative, absolute-path or relative) leads to. Refused: a scheme
/// other than http or https, a step from https down to http, and a step
/// from another computer to this one.
Result<std::string> followRedirect(std::string_view from, std::string_view location);

}  // namespace iw
