#pragma once
// The per-user protection store behind the saved login: bytes sealed so that
// only the current user on this computer can open them again (DPAPI on
// Windows; on Linux a key in the user's keyring and AES-256-GCM).
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace iw::platform {

/// How long a call waits on the user's keyring before giving up; a locked
/// keyring may be showing its user an unlock prompt.
inline constexpr std::chrono::seconds keyringWait{5};

/// Seals bytes for the current user.
Result<std::string> sealForUser(std::string_view plain);

/// Opens bytes sealed by sealForUser for the same user.
Result<std::string> unsealForUser(std::string_view sealed);

}  // namespace iw::platform
