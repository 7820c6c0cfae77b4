#pragma once
#include "server/http.h"

namespace iw::apps {

/// Registers /api/backup (token in the query, a streamed download) and
/// /api/restore (a streamed multipart upload behind the token header).
void backupRoutes(server::Router& router);

}  // namespace iw::apps
