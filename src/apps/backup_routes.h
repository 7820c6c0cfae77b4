#pragma once
#include "server/http.h"

namespace iw::apps {

/// Registers /api/backup (token in the query, a streamed download) and
/// /api/restore (a streamed multipart upload behind the token header).
void backupRoutes(server::Router& router);

/// Removes the restore files that an earlier run left in the temporary
/// folder (it ended before it could); how many there were.
int removeRestoreLeftovers();

}  // namespace iw::apps
