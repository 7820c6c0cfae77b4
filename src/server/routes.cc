#include "server/routes.h"

namespace iw::server {

Router routes() {
  Router r;
  addFrameRoutes(r);
  // Each area adds one line here: <area>::addRoutes(r), declared in src/<area>/routes.h.
  return r;
}

}  // namespace iw::server
