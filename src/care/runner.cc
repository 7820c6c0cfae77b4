#include "care/runner.h"

#include <fmt/ranges.h>

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "care/detachstart.h"
#include "care/linehandler.h"
#include "core/log.h"
#include "core/settings.h"
#include "tablet/newlogin.h"

namespace iw::care {
namespace {

// A step cut off by a lost link is run again this many times at most, each
// after the tablet answered again.
constexpr int kLinkRetries = 2;

// How long a step's command may wait for the tablet to take it, beyond its
// own limit (a burst of status reads on a one-command-per-connection server).
constexpr auto kQueueAllowance = std::chrono::minutes(2);

// "The tablet isn't answering: … These steps didn't run: A, B." (or "This
// step didn't run: A.").
std::string lostMessage(const step& s, std::span<const step> rest) {
  std::vector<std::string> labels{s.label};
  for (const auto& r : rest) labels.push_back(r.label);
  return fmt::format("{}. {} finish: {}.", kNotAnswering,
                     labels.size() == 1 ? "This step didn't" : "These steps didn't", fmt::join(labels, ", "));
}

}  // namespace

void runSteps(const Context& ctx, LineSink writer, std::span<const step> steps, const stepRunners& runners) {
  // Lines come from the step's reader and from the link watch: one at a time.
  auto mu = std::make_shared<std::mutex>();
  const emitter emit = newEmitter([mu, writer = std::move(writer)](std::string_view line) {
    std::lock_guard lk(*mu);
    writer(line);
  });
  emit("LOG|Inkwren Installer {}", settings().version);
  // The whole list up front, each step waiting, so the page shows how much
  // is left; a one-step list needs no plan.
  if (steps.size() > 1) {
    for (std::size_t i = 0; i < steps.size(); ++i) emit("STEP|{}|wait|{}", i, steps[i].label);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!runStep(ctx, emit, static_cast<int>(i), steps[i], runners, steps.subspan(i + 1))) return;
  }
  emit("DONE");
}

bool runStep(const Context& ctx, const emitter& emit, int n, const step& s, const stepRunners& runners,
             std::span<const step> rest) {
  emit("STEP|{}|run|{}", n, s.label);
  logf("step {} started: {}", n, s.label);
  stepScratch scratch;
  const StepRunner& runner = s.detached ? runners.detached : runners.ordinary;

  // While the step runs, the step's line says so at once when the tablet
  // stops answering, and shows the step again when it is back.
  std::stop_source watchEnd;
  std::jthread watcher;
  if (runners.watchLink) {
    Context watchCtx = ctx;
    watchCtx.stop = watchEnd.get_token();
    watcher = std::jthread([&, watchCtx] {
      runners.watchLink(watchCtx, [&](bool up) {
        if (up) {
          emit("STEP|{}|run|{}", n, s.label);
        } else {
          emit("STEP|{}|run|{}", n, kNotAnswering);
        }
      });
    });
  }
  std::stop_callback followCtx(ctx.stop, [&] { watchEnd.request_stop(); });
  auto endWatch = [&] {
    watchEnd.request_stop();
    if (watcher.joinable()) watcher.join();
  };

  Status result;
  for (int attempt = 0;; ++attempt) {
    // A step's limit is for its own work: waiting for a free connection behind
    // the page's other reads does not count against it.
    const Context stepCtx = ctx.withTimeout(s.timeout).withQueueAllowance(kQueueAllowance);
    result = runner(stepCtx, s.script, [&](std::string_view line) { handleLine(line, scratch, emit); });
    if (result || !result.error().lostLink() || ctx.done() || !runners.awaitLink) break;
    if (!scratch.blocked.empty() || scratch.crash || attempt >= kLinkRetries) break;
    emit("LOG|{}", result.error().text);
    emit("STEP|{}|run|{}", n, kNotAnswering);
    if (!runners.awaitLink(ctx)) break;
    emit("LOG|The tablet answers again; running this step again.");
    emit("STEP|{}|run|{}", n, s.label);
  }
  endWatch();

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
    } else if (result.error().lostLink()) {
      message = lostMessage(s, rest);
    } else if (!scratch.failure.empty()) {
      message = scratch.failure;  // the script said what failed
    } else {
      message = s.hint;
    }
    emit("STEP|{}|fail|{}", n, message);
    logf("step {} failed: {}: {}", n, s.label, result.error().text);
    return false;
  }
  // The tablet's SSH host keys were unmounted on the way (Vellum's mount-rw)
  // and put back: new logins must work and show the same key.
  if (scratch.hostKeys) {
    if (auto fresh = tablet::checkNewLogin(ctx.withTimeout(s.timeout)); !fresh) {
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
  logf("step {} done: {}", n, s.label);
  return true;
}

}  // namespace iw::care
