#pragma once
// Keeps the tablet awake during a long job. The tablet suspends some minutes
// after it was last woken, SSH traffic or not, unless a wake lock is held: a
// name written to /sys/power/wake_lock holds one until the same name is
// written to /sys/power/wake_unlock. Taking and releasing are best effort (a
// tablet without the file, or a link that is gone, changes nothing else).
#include <chrono>

#include "core/context.h"
#include "tablet/tablet.h"

namespace iw::tablet {

/// Held from construction to destruction; released on every path, within a
/// time limit of its own (the job's context may have ended already).
class WakeLock {
 public:
  explicit WakeLock(const Context& ctx) {
    (void)run(ctx.withTimeout(std::chrono::seconds(15)), script("lock"));
  }
  ~WakeLock() { (void)run(Context::background().withTimeout(std::chrono::seconds(15)), script("unlock")); }
  WakeLock(const WakeLock&) = delete;
  WakeLock& operator=(const WakeLock&) = delete;

 private:
  static std::string script(const char* which) {
    return withSysroot(std::string("echo inkwren-installer >\"${SYSROOT:-}/sys/power/wake_") + which +
                       "\" 2>/dev/null || true\n");
  }
};

}  // namespace iw::tablet
