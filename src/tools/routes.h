#pragma once
// The tablet tools' routes: the menu layout tweak, the background services
// and the report.
#include "server/http.h"

namespace iw::tools {

/// Registers /api/iconfix, /api/iconfix-set, /api/services-stop,
/// /api/services-start and /api/report behind the token check.
void addRoutes(server::Router& router);

}  // namespace iw::tools
