#pragma once
// The tablet link's routes: connecting (typed or saved login), the tablet
// status, and the saved login's state and removal.
#include <chrono>
#include <functional>

#include "server/http.h"

namespace iw::tablet {

/// The answer's keys that give the tablet's status ({"status": record}).
/// The link cannot read the status itself: the area above it hands it over.
using StatusAnswer = std::function<Result<nlohmann::ordered_json>(const Context&)>;

/// How long reading the status may take: the script only reads a few files,
/// but a tablet that stops answering halfway must not hold the request for ever.
inline constexpr std::chrono::seconds kStatusLimit{120};

/// Registers /api/connect, /api/connect-saved, /api/status, /api/saved and
/// /api/forget; `status` answers the status after a connect and on its own.
void addRoutes(server::Router& router, StatusAnswer status);

/// Registers /api/events (the link state as a stream) and /api/reconnect
/// (connect again with the login the program holds, then `status`).
void linkRoutes(server::Router& router, StatusAnswer status);

}  // namespace iw::tablet
