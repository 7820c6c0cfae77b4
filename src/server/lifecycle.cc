#include "server/lifecycle.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "server/instance.h"

namespace iw::server {
namespace {

std::mutex activityMu;
Clock::time_point lastSeenAt = Clock::now();  // program initialisation

std::mutex quitMu;
std::function<void()> quitAction;

// The bye timer: one waiting thread, started on first use, and the moment
// it fires (none when no timer is pending). Guarded by byeMu.
std::mutex byeMu;
std::condition_variable byeCv;
std::optional<Clock::time_point> byeDue;
bool byeThreadStarted = false;

void byeLoop() {
  std::unique_lock lock(byeMu);
  for (;;) {
    if (!byeDue) {
      byeCv.wait(lock);
      continue;
    }
    auto due = *byeDue;
    if (byeCv.wait_until(lock, due) == std::cv_status::timeout && byeDue && Clock::now() >= *byeDue) {
      byeDue.reset();
      lock.unlock();
      quit();
      lock.lock();
    }
  }
}

}  // namespace

void noteActivity(Clock::time_point now) {
  std::lock_guard lock(activityMu);
  lastSeenAt = now;
}

Clock::time_point lastSeen() {
  std::lock_guard lock(activityMu);
  return lastSeenAt;
}

void cancelBye() {
  std::lock_guard lock(byeMu);
  byeDue.reset();
  byeCv.notify_all();
}

void scheduleBye() {
  std::lock_guard lock(byeMu);
  byeDue = Clock::now() + kByeDelay;
  if (!byeThreadStarted) {
    byeThreadStarted = true;
    std::thread(byeLoop).detach();
  }
  byeCv.notify_all();
}

void setQuitAction(std::function<void()> action) {
  std::lock_guard lock(quitMu);
  quitAction = std::move(action);
}

void quit() {
  {
    std::lock_guard lock(quitMu);
    if (quitAction) return quitAction();
  }
  removeInstanceFile();
  std::fflush(stderr);
  // Other threads may still be serving: end without running destructors.
  std::_Exit(0);
}

void quitAfter(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    quit();
  }).detach();
}

bool idleCheck(Clock::time_point now) {
  if (now - lastSeen() <= kIdleLimit) return false;
  quit();
  return true;
}

void startIdleWatcher() {
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(kIdleTick);
      idleCheck(Clock::now());
    }
  }).detach();
}

}  // namespace iw::server
