#pragma once
// The software versions' routes: the partitions, switching, the update check.
#include "server/http.h"

namespace iw::versions {

/// Registers /api/os, /api/os-switch and /api/os-check behind the token check.
void addRoutes(server::Router& router);

}  // namespace iw::versions
