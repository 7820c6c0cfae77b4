// The step runners that work on the tablet. An ordinary step runs in a
// process group of its own whose number it records in a file on the tablet,
// so that a step given up on (the page went away, or its time ran out) can
// end the commands it left running there, through a session of its own. A
// retried set-up then never runs Vellum beside a leftover one.
#include <mutex>
#include <vector>

#include "care/detachstart.h"
#include "care/runner.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/token.h"
#include "tablet/linkstate.h"
#include "tablet/scripts.h"

namespace iw::care {
namespace {

using namespace std::chrono_literals;

// A step cut off by a lost link waits for the tablet to answer again twice
// as long as a connect tries.
std::chrono::milliseconds linkWait() { return 2 * settings().connectWindow; }

// Process-group files of steps whose commands could not be ended yet (the
// link was gone at the time); tried again before the next step runs.
std::mutex pendingMu;
std::vector<std::string> pendingEnds;

// Ends the process group recorded in pidFile, TERM first and KILL a second
// later; true when the tablet ran the script.
bool endGroup(const std::string& pidFile) {
  const std::string script = tablet::script("care", "endgroup", {{"P", pidFile}});
  auto r = tablet::run(Context::background().withTimeout(15s), script, nullptr, nullptr);
  return r.status.has_value();
}

void endPending() {
  std::vector<std::string> files;
  {
    std::lock_guard lock(pendingMu);
    files.swap(pendingEnds);
  }
  std::vector<std::string> still;
  for (auto& f : files)
    if (!endGroup(f)) still.push_back(std::move(f));
  if (!still.empty()) {
    std::lock_guard lock(pendingMu);
    pendingEnds.insert(pendingEnds.end(), still.begin(), still.end());
  }
}

}  // namespace

std::string groupedScript(const std::string& script, const std::string& pidFile) {
  // The group leader is a background job (never a process-group leader
  // itself, so setsid does not fork away from the wait); it reads no input.
  return "setsid sh -c 'echo \"$$\" >\"$1\"; sh -c \"$2\"; rc=$?; rm -f \"$1\"; exit \"$rc\"' sh " +
         tablet::shq(pidFile) + " " + tablet::shq(script) + " </dev/null &\nwait $!\n";
}

Status runGrouped(const Context& ctx, const std::string& script, const tablet::LineHandler& onLine) {
  endPending();
  const std::string pidFile = "/tmp/.iw-step-" + makeToken();
  auto r = tablet::run(ctx, groupedScript(tablet::tabletScript(script), pidFile), nullptr, onLine);
  // A step given up on, or cut off with the link, may have left its commands
  // running on the tablet: they end before the next step (or a retry) runs.
  if (!r.status && (ctx.done() || r.status.error().lostLink()) && !endGroup(pidFile)) {
    logLine("step: could not end a cancelled step's commands on the tablet yet; trying again later");
    std::lock_guard lock(pendingMu);
    pendingEnds.push_back(pidFile);
  }
  return r.status;
}

stepRunners tabletRunners() {
  return stepRunners{
      .ordinary = runGrouped,
      .detached = [](const Context& ctx, const std::string& script,
                     const tablet::LineHandler& onLine) { return startAndWatch(ctx, script, onLine); },
      .awaitLink = [](const Context& ctx) { return tablet::waitLinkUp(ctx, linkWait()); },
      .watchLink =
          [](const Context& ctx, const std::function<void(bool)>& changed) {
            tablet::LinkWatch watch;
            auto r = tablet::linkReport();
            bool up = r.state != tablet::LinkState::reconnecting && r.state != tablet::LinkState::down;
            while (!ctx.done()) {
              auto next = tablet::waitLinkChange(ctx, r.seq, 1h);
              if (!next) continue;
              r = *next;
              bool nowUp = r.state == tablet::LinkState::up;
              if (nowUp != up) changed(nowUp);
              up = nowUp;
            }
          },
  };
}

}  // namespace iw::care
