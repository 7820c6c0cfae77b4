#include "server/routes.h"

#include "apps/backup_routes.h"
#include "apps/routes.h"
#include "care/routes.h"
#include "care/status.h"
#include "tablet/routes.h"
#include "tools/routes.h"
#include "versions/routes.h"

namespace iw::server {

Router routes() {
  Router r;
  addFrameRoutes(r);
  // Each area adds one line here: <area>::addRoutes(r), declared in src/<area>/routes.h.
  tablet::addRoutes(r, care::statusAnswer);  // the link reports the status care reads
  care::addRoutes(r);
  apps::addRoutes(r);
  apps::backupRoutes(r);
  versions::addRoutes(r);
  tools::addRoutes(r);
  return r;
}

}  // namespace iw::server
