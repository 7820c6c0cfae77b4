#pragma once
// The tablet link's routes: connecting (typed or saved login), the tablet
// status, and the saved login's state and removal.
#include "server/http.h"

namespace iw::tablet {

/// Registers /api/connect, /api/connect-saved, /api/status, /api/saved and
/// /api/forget.
void addRoutes(server::Router& router);

/// Registers /api/events (the link state as a stream) and /api/reconnect
/// (connect again with the login the program holds).
void linkRoutes(server::Router& router);

}  // namespace iw::tablet
