/*
 * Binds the crash finder to the tablet: scripts use the ordinary runner, trial starts tryStart's
 * default detached one.
 */
#include "care/diagnose.h"
#include "tablet/tablet.h"

namespace iw::care {

diagnoseLink tabletDiagnoseLink() {
  return diagnoseLink{
      .run = tabletRunners().ordinary,
      .groups = [](const Context& ctx) { return addonGroups(ctx); },
      .tryStart = [](const Context& ctx, const emitter& emit) { return tryStart(ctx, emit); },
  };
}

}  // namespace iw::care
