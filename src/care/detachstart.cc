/*
 * Launches a script detached, then polls the tablet until the log shows a result. The launch gives
 * a boot identity, and each later poll is compared with it and with the run's own identity before
 * its log lines are relayed, so a restart or a newer launch is noticed first. A failed poll starts
 * an outage, during which the watch reconnects and polls again up to a limit. The time for the
 * whole watch comes from the caller's context.
 */
#include "care/detachstart.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/token.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::care {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::string_view kLaunchFailed =
    "AppLoad couldn't be started. Check the tablet is plugged in and awake, then try again.";
constexpr std::string_view kTooLong =
    "AppLoad took too long to start. Restart the tablet, reconnect and try again.";
constexpr std::string_view kLostContact =
    "Lost contact with the tablet while AppLoad was starting. If its screen is stuck, hold the power button "
    "to "
    "restart it, then reconnect and press Start AppLoad again.";
constexpr std::string_view kDropped =
    "(The connection to the tablet dropped; waiting for it to come back...)";
constexpr std::string_view kRestarted = "The tablet restarted during the check.";
constexpr std::string_view kReplaced =
    "AppLoad was started again meanwhile, so this check gave way to the newer start.";
constexpr std::string_view kPlaceholder = "@STEP_SCRIPT@";

// The lines of a script's output, without the empty ones its last line
// feeds leave.
std::vector<std::string_view> splitLines(std::string_view out) {
  while (out.ends_with('\n')) out.remove_suffix(1);
  return text::lines(out);
}

// Sleeps for d unless ctx ends first; true when ctx is still live.
bool pause(const Context& ctx, clock::duration d) {
  // Nothing else knows this mutex and condition variable and the predicate stays false, so the
  // wait ends only by the time limit or by ctx. The answer then comes from ctx itself, not from
  // the timed context, which has normally expired.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  ctx.withTimeout(d).waitUntil(cv, lock, [] { return false; });
  return !ctx.done();
}

}  // namespace

std::string launchScript(std::string_view stepScript,
                         const std::function<std::string(std::string_view)>& rewrite,
                         std::string_view runId) {
  // The step script gets its own path moves and SYSROOT lines, as it runs
  // from its file outside the launch script's shell.
  std::string launch =
      "ID=" + tablet::shq(std::string(runId)) + "\n" + rewrite(tablet::script("care", "launch"));
  std::string body = rewrite(stepScript);
  while (body.ends_with('\n')) body.pop_back();
  // The body goes in after the launch script was rewritten, so its text passes through rewrite
  // only once. Only the first placeholder is replaced.
  auto at = launch.find(kPlaceholder);
  if (at != std::string::npos) launch.replace(at, kPlaceholder.size(), body);
  return launch;
}

Status startAndWatch(const Context& ctx, const std::string& script, const tablet::LineHandler& onLine,
                     const watchLink& link, const watchTimes& times) {
  // Each launch has an identity of its own, which the tablet keeps while its
  // runner is the current one: a later launch ends this runner, and the
  // watch then sees another identity and stops reading a log not its own.
  const std::string runId = makeToken();
  std::string boot;
  {
    auto launched = link.run(ctx, launchScript(script, link.rewrite, runId));
    // The output is read before the status is looked at; if several lines start with BOOT=, the
    // last one counts.
    for (auto line : splitLines(launched.output)) {
      auto t = text::trimmed(line);
      if (t.starts_with("BOOT=")) boot = std::string(t.substr(5));
    }
    // A lost link is passed on unchanged, so the caller can still tell it from a failed launch. A
    // launch that succeeds without a boot identity is refused as well, because a restart could not
    // be recognised later.
    if (!launched.status && launched.status.error().lostLink()) return fail(launched.status.error());
    if (!launched.status || boot.empty()) return fail(Error::user(std::string(kLaunchFailed)));
  }

  const std::string poll = link.rewrite(tablet::script("care", "poll"));
  std::size_t relayed = 0;
  bool inOutage = false;
  clock::time_point outageStart{};
  for (;;) {
    if (!pause(ctx, times.pollWait)) return fail(Error::user(std::string(kTooLong)));

    // A hanging poll ends after pollLimit and is then handled as an outage instead of blocking the
    // watch.
    auto polled = link.run(ctx.withTimeout(times.pollLimit), poll);
    // An answer without BOOT= counts as a failed poll even when the command succeeded.
    if (!polled.status || polled.output.find("BOOT=") == std::string::npos) {
      // The poll may have failed because the caller's time ran out, so this comes before any talk
      // of a dropped connection.
      if (ctx.done()) return fail(Error::user(std::string(kTooLong)));
      if (!inOutage) {
        onLine(kDropped);
        inOutage = true;
        outageStart = clock::now();
      }
      link.reconnect();
      // Checked only after a failed poll and a reconnect attempt, whose time counts too. A poll
      // that succeeds later than the limit still resumes the watch.
      if (clock::now() - outageStart > times.outageLimit)
        return fail(Error::linkLost(std::string(kLostContact)));
      continue;
    }

    std::string newBoot;
    // These views point into polled.output and hold for this round only.
    std::optional<std::string_view> run;
    std::vector<std::string_view> log;
    for (auto line : splitLines(polled.output)) {
      if (line.starts_with("BOOT=")) {
        newBoot = std::string(line.substr(5));
      } else if (line.starts_with("RUN=")) {
        run = text::trimmed(line.substr(4));
      } else {
        log.push_back(line);
      }
    }
    // A missing or empty identity is not taken as a replacement. The test precedes the relaying,
    // as the log would belong to the other run.
    if (run && !run->empty() && *run != runId) return fail(Error::user(std::string(kReplaced)));
    if (newBoot != boot) {
      onLine(kRestarted);
      // The report's own status is ignored: whatever lines arrived are relayed, and the outcome is
      // the crash message either way.
      auto report =
          link.run(ctx.withTimeout(times.reportLimit), link.rewrite(tablet::script("care", "reboot-report")));
      for (auto line : splitLines(report.output)) onLine(line);
      return fail(Error::user(std::string(kCrashMessage)));
    }

    // Each poll is compared as a whole log: with 5 lines relayed and 8 received, indexes 5 to 7
    // are new. A shorter log than before is relayed from its start.
    if (log.size() < relayed) relayed = 0;
    for (std::size_t i = relayed; i < log.size(); ++i) {
      auto t = text::trimmed(log[i]);
      // "RESULT|exit0" ends the watch with success, "RESULT|exit3" with an error naming 3. The
      // result line itself is not relayed.
      if (t.starts_with("RESULT|exit")) {
        auto code = t.substr(std::string_view("RESULT|exit").size());
        if (code == "0") return {};
        return fail(Error::user("The start script stopped with an error (" + std::string(code) + ")."));
      }
      onLine(log[i]);
    }
    // Cleared after a good poll, so the next drop is announced again and gets the full outage
    // limit.
    inOutage = false;
    relayed = log.size();
  }
}

}  // namespace iw::care
