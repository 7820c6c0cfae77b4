#pragma once
// The apps area's routes: the catalog with the installed state, the list of
// app folders, installing from the catalog or from an uploaded file, removal.
#include "server/http.h"

namespace iw::apps {

/// Registers /api/apps, /api/installed, /api/install, /api/install-file and
/// /api/remove behind the token check.
void addRoutes(server::Router& router);

}  // namespace iw::apps
