#pragma once
// How the program ends: the time of the last accepted API call, the bye
// timer that the page's leave beacon starts, the idle watcher, and quit.
#include <chrono>
#include <functional>
#include <string_view>

namespace iw::server {

using Clock = std::chrono::steady_clock;

/// Idle time after which the idle watcher ends the program.
inline constexpr auto kIdleLimit = std::chrono::seconds(180);
/// How often the idle watcher looks.
inline constexpr auto kIdleTick = std::chrono::seconds(15);
/// Delay between the leave beacon and the end of the program.
inline constexpr auto kByeDelay = std::chrono::seconds(6);

/// Records an accepted API call (guarded by activityMu).
void noteActivity(Clock::time_point now = Clock::now());
/// The time of the last accepted API call, or of program start.
Clock::time_point lastSeen();

/// A page that pinged within this time counts as open.
inline constexpr auto kPageLife = std::chrono::seconds(60);

/// Stops and forgets a pending bye timer, if any.
void cancelBye();
/// Starts (or restarts) the bye timer: quit after `delay`.
void scheduleBye(Clock::duration delay = kByeDelay);

/// Records a keep-alive call of the page load `id` (each load has its own).
void notePage(std::string_view id, Clock::time_point now = Clock::now());
/// Forgets page `id`, which has left, and tells how long until the program
/// should end: kByeDelay when no other page pinged within kPageLife;
/// otherwise until the newest of those pings is half a minute past kPageLife
/// (an open page pings well before, which cancels the timer).
Clock::duration pageLeft(std::string_view id, Clock::time_point now = Clock::now());

/// Removes the instance file and ends the process with status 0.
void quit();
/// Calls quit after `delay` on a task of its own.
void quitAfter(std::chrono::milliseconds delay);
/// Replaces what quit does (tests run the frame inside their own process).
void setQuitAction(std::function<void()> action);

/// One look of the idle watcher at time `now`: quits when more than
/// kIdleLimit passed since lastSeen(). True when it quit.
bool idleCheck(Clock::time_point now);
/// Starts the idle watcher: idleCheck every kIdleTick.
void startIdleWatcher();

}  // namespace iw::server
