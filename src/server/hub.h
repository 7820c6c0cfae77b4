#pragma once
// The server's connections between requests. One thread accepts every
// connection, refuses those of other users before reading anything, and holds
// the rest without a thread of their own while their request head arrives or
// while they idle between requests, each with a deadline. A connection goes to
// a worker thread only once a whole request head has arrived within the
// limits of server/head.h. Past the cap on held connections, idle and
// unproven connections make room first; the accepting thread never serves.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/net.h"
#include "server/workers.h"

namespace iw::server {

struct HubLimits {
  /// Connections held at once, idle and busy together.
  std::size_t maxConnections = 256;
  /// From a connection's first byte (or its acceptance) to its complete head.
  std::chrono::milliseconds headDeadline{15000};
  /// Idle time between requests on a connection that carried a token-checked
  /// call, and on any other.
  std::chrono::milliseconds idleTrusted{60000};
  std::chrono::milliseconds idleOther{15000};
};

class Hub {
 public:
  /// Answers a connection's request on a worker thread (Workers::Serve).
  using Serve = Workers::Serve;
  /// Whether a new connection may be served at all (the peer's user).
  using Admit = std::function<bool(platform::Socket)>;

  Hub(platform::Socket listener, Serve serve, Admit admit, HubLimits limits = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  /// Accepts and holds connections until stop(); returns once every
  /// request in progress has ended and every connection is closed.
  void run();
  /// Any thread: stops accepting; requests in progress finish.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  /// What a held connection waits for.
  enum class Wait {
    closing,  ///< its limit answer to leave before it closes (evicted first)
    head,     ///< the rest of a request head
    idle,     ///< the next request
  };
  struct Parked {
    Held held;
    Wait wait = Wait::head;
    Clock::time_point since;     ///< when it began to wait (oldest go first)
    Clock::time_point deadline;  ///< closed then
    std::string out;             ///< closing: what is left to write
    std::size_t drained = 0;     ///< closing: bytes read and dropped
  };
  void takeBack();
  void park(Held h, bool fresh);
  void readParked(std::size_t i);
  void acceptSome();
  bool evictOne();
  void expire();
  void dispatch(Held h);
  void closeParked(std::size_t i);
  Held unpark(std::size_t i);
  void startClosing(Held h, std::string answer);
  std::size_t heldCount();

  platform::Socket listener_;
  HubLimits lim_;
  Admit admit_;
  Workers workers_;
  std::vector<Parked> parked_;  // the accepting thread's alone
  Clock::time_point acceptPausedUntil_{};
};

}  // namespace iw::server
