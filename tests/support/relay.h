#pragma once
// A TCP relay on loopback towards a port: for links slower than loopback (a
// rate in bytes a second each way) and for connections that must wait at a
// given point (hold: accepted connections are not passed on until release).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.h"

namespace iw::test {

class Relay {
 public:
  /// rate 0: as fast as loopback.
  explicit Relay(int port, double rate = 0) : s_(std::make_shared<State>()) {
    s_->target = port;
    s_->rate = rate;
    s_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s_->listener, 16);
    ::getsockname(s_->listener, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Detached, sharing the state: connections may outlive the relay.
    std::thread([s = s_] {
      for (;;) {
        int c = ::accept(s->listener, nullptr, nullptr);
        if (c < 0) return;
        std::thread([s, c] { carry(*s, c); }).detach();
      }
    }).detach();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  /// Takes no more connections and lets held ones through.
  ~Relay() {
    ::shutdown(s_->listener, SHUT_RDWR);
    release();
  }

  int port() const { return port_; }

  /// New and waiting connections are held until release().
  void hold() {
    std::lock_guard lk(s_->mu);
    s_->held = true;
  }
  void release() {
    {
      std::lock_guard lk(s_->mu);
      s_->held = false;
    }
    s_->cv.notify_all();
  }
  /// Waits until `n` connections in all have been accepted and held.
  void waitHeld(int n) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->heldCount >= n; });
  }

 private:
  struct State {
    int listener = -1, target = 0;
    double rate = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    int heldCount = 0;
  };

  static void carry(State& s, int c) {
    {
      std::unique_lock lk(s.mu);
      if (s.held) {
        ++s.heldCount;
        s.cv.notify_all();
        s.cv.wait(lk, [&] { return !s.held; });
      }
    }
    int t = dialLoopback(s.target);
    if (t < 0) {
      ::close(c);
      return;
    }
    std::thread back([&s, c, t] { pump(s.rate, t, c); });
    pump(s.rate, c, t);
    back.join();
    ::close(c);
    ::close(t);
  }

  // Sends in small pieces, waiting whenever it is ahead of the rate's schedule.
  static void pump(double rate, int from, int to) {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buf(16 * 1024);
    const auto start = Clock::now();
    double sent = 0;
    for (;;) {
      auto n = ::recv(from, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      sent += static_cast<double>(n);
      if (rate > 0)
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sent / rate)));
      if (::send(to, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  std::shared_ptr<State> s_;
  int port_ = 0;
};

}  // namespace iw::test
