#pragma once
// The care area's stream routes: set-up, set-up anyway, repair, start and
// stock, each answered as a stream of protocol lines.
#include "server/http.h"

namespace iw::care {

/// Registers /api/setup, /api/setup-force, /api/repair, /api/start and
/// /api/stock behind the token check.
void addRoutes(server::Router& router);

/// Registers the routes of add-on updates, package repair and the crash
/// finder (/api/updates, /api/update-core, /api/update-all, /api/remove-pkgs,
/// /api/qmd-off, /api/diagnose, /api/about).
void addUpkeepRoutes(server::Router& router);

}  // namespace iw::care
