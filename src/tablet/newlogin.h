#pragma once
// A check that the tablet still takes new logins, for after anything that may
// have unmounted its SSH host keys (Vellum's mount-rw does).
#include "core/context.h"
#include "core/error.h"

namespace iw::tablet {

/// Opens one more connection with the saved login, checks that the tablet
/// shows it the host key of the first, and closes it. The error is friendly.
Status checkNewLogin(const Context& ctx);

}  // namespace iw::tablet
