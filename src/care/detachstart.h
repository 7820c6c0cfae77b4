#pragma once
// Starts a step's script in the background on the tablet and watches its log
// until it ends, reconnecting when the link drops and telling a restart of
// the tablet by its boot identity.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "tablet/tablet.h"

namespace iw::care {

/// The failure message of a start that ended in a crash loop of the screen.
inline constexpr std::string_view kCrashMessage =
    "AppLoad started, but the tablet's screen kept restarting, so it was switched back to normal. "
    "An add-on that doesn't work on this tablet software is the usual cause.";

/// The waits of a watch.
struct watchTimes {
  std::chrono::milliseconds pollWait{3000};       ///< before each poll
  std::chrono::milliseconds pollLimit{20000};     ///< limit of one poll
  std::chrono::milliseconds outageLimit{240000};  ///< longest outage
  std::chrono::milliseconds reportLimit{30000};   ///< the post-reboot report
};

/// How the watch reaches the tablet: move a script's default paths
/// (`tabletScript`), run a script, and try one reconnect with the last login.
struct watchLink {
  std::function<std::string(std::string_view script)> rewrite;
  std::function<tablet::RunResult(const Context& ctx, const std::string& script)> run;
  std::function<void()> reconnect;
};

/// The link through the one tablet connection.
watchLink tabletWatchLink();

/// The launch script for a step's script, both passed through rewrite;
/// `runId` names this launch on the tablet while its runner is the current one.
std::string launchScript(std::string_view stepScript,
                         const std::function<std::string(std::string_view)>& rewrite, std::string_view runId);

/// Starts `script` detached and relays its log lines, the watch's remarks and
/// the post-reboot report to onLine on this thread. None: exit status 0.
Status startAndWatch(const Context& ctx, const std::string& script, const tablet::LineHandler& onLine,
                     const watchLink& link = tabletWatchLink(), const watchTimes& times = {});

}  // namespace iw::care
