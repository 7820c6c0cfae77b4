#pragma once
// A context is the cancellation and time limit of one piece of work: a
// deadline plus a stop token. The request's token is stopped when the page
// goes away; a step derives a child with a shorter deadline.
#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace iw {

struct Context {
  using clock = std::chrono::steady_clock;

  clock::time_point deadline = clock::time_point::max();
  std::stop_token stop;  ///< default-constructed: never stopped
  /// How long past the deadline a command may wait for the tablet to take
  /// it (a free connection or session). The time it waits is added to its
  /// deadline, so that a step's own limit is not used up by other work.
  clock::duration queueAllowance = clock::duration::zero();

  /// A context that never ends.
  static Context background() { return Context{}; }

  /// The same stop token with a deadline no later than now + d.
  Context withTimeout(clock::duration d) const {
    Context c = *this;
    auto now = clock::now();
    auto limit = (clock::time_point::max() - now > d) ? now + d : clock::time_point::max();
    if (limit < c.deadline) c.deadline = limit;
    return c;
  }

  /// The same context, whose commands may wait up to d for the tablet.
  Context withQueueAllowance(clock::duration d) const {
    Context c = *this;
    c.queueAllowance = d;
    return c;
  }

  bool done() const { return stop.stop_requested() || clock::now() >= deadline; }

  /// Waits on cv until pred holds or the context ends; returns pred().
  template <class Lock, class Pred>
  bool waitUntil(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    if (deadline == clock::time_point::max()) {
      return cv.wait(lock, stop, pred);
    }
    return cv.wait_until(lock, stop, deadline, pred);
  }
};

}  // namespace iw
