#include "care/runner.h"

#include <fmt/ranges.h>

#include "care/detachstart.h"
#include "care/linehandler.h"
#include "core/settings.h"
#include "tablet/newlogin.h"

namespace iw::care {

void runSteps(const Context& ctx, LineSink writer, std::span<const step> steps, const stepRunners& runners) {
  const emitter emit = newEmitter(std::move(writer));
  emit("LOG|Inkwren Installer {}", settings().version);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!runStep(ctx, emit, static_cast<int>(i), steps[i], runners)) return;
  }
  emit("DONE");
}

bool runStep(const Context& ctx, const emitter& emit, int n, const step& s, const stepRunners& runners) {
  emit("STEP|{}|run|{}", n, s.label);
  stepScratch scratch;
  const Context stepCtx = ctx.withTimeout(s.timeout);
  const StepRunner& runner = s.detached ? runners.detached : runners.ordinary;
  const Status result =
      runner(stepCtx, s.script, [&](std::string_view line) { handleLine(line, scratch, emit); });

  if (!result) {
    emit("LOG|{}", result.error().text);
    std::string message;
    if (!scratch.blocked.empty()) {
      emit("BLOCKED|{}", fmt::join(scratch.blocked, ","));
      message =
          "Some add-ons don't have a version for this tablet software yet, so AppLoad can't be updated.";
    } else if (scratch.crash) {
      emit("CRASH|");
      message = kCrashMessage;
    } else if (!scratch.failure.empty()) {
      message = scratch.failure;  // the script said what failed
    } else {
      message = s.hint;
    }
    emit("STEP|{}|fail|{}", n, message);
    return false;
  }
  // The tablet's SSH host keys were unmounted on the way (Vellum's mount-rw)
  // and put back: new logins must work and show the same key.
  if (scratch.hostKeys) {
    if (auto fresh = tablet::checkNewLogin(stepCtx); !fresh) {
      emit("LOG|{}", fresh.error().text);
      emit("STEP|{}|fail|{}", n, fresh.error().text);
      return false;
    }
  }
  if (!scratch.soft.empty()) {
    emit("STEP|{}|fail-ok|{}", n, scratch.soft);
  } else {
    emit("STEP|{}|ok|{}", n, s.label);
  }
  return true;
}

}  // namespace iw::care
