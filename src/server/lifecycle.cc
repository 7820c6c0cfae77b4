#include "server/lifecycle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/tempfile.h"
#include "server/instance.h"

namespace iw::server {
namespace {

std::mutex activityMu;
Clock::time_point lastSeenAt = Clock::now();  // program initialisation

// The page loads that pinged, with the time of their last ping.
std::mutex pagesMu;
std::map<std::string, Clock::time_point, std::less<>> pages;
constexpr std::size_t kMaxPages = 64;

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

void scheduleBye(Clock::duration delay) {
  std::lock_guard lock(byeMu);
  byeDue = Clock::now() + delay;
  if (!byeThreadStarted) {
    byeThreadStarted = true;
    std::thread(byeLoop).detach();
  }
  byeCv.notify_all();
}

void notePage(std::string_view id, Clock::time_point now) {
  if (id.empty()) return;
  std::lock_guard lock(pagesMu);
  // Forget pages long gone, so that ids of old loads do not pile up.
  std::erase_if(pages, [&](const auto& p) { return now - p.second > 2 * kPageLife; });
  if (pages.size() >= kMaxPages && !pages.contains(std::string(id))) return;
  pages[std::string(id)] = now;
}

Clock::duration pageLeft(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(pagesMu);
  if (auto it = pages.find(std::string(id)); it != pages.end()) pages.erase(it);
  std::optional<Clock::time_point> newest;
  for (const auto& [other, seen] : pages)
    if (now - seen <= kPageLife && (!newest || seen > *newest)) newest = seen;
  if (!newest) return kByeDelay;
  return std::max<Clock::duration>(kByeDelay, *newest + kPageLife + std::chrono::seconds(30) - now);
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
  platform::removeTempFiles();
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
