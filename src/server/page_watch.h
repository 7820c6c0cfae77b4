#pragma once
// Watches the connection of the current request and stops a context once
// the page has gone away (closed, reloaded, the request abandoned), so that
// tablet work done for a request ends with it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/context.h"
#include "server/connection.h"

namespace iw::server {

class PageWatch {
 public:
  /// Watches `sock` (the current request's connection by default) every
  /// quarter second until destroyed.
  explicit PageWatch(platform::Socket sock = currentConnection(), std::stop_source gone = {})
      : gone_(gone), thread_([this, sock, gone](std::stop_token stop) mutable {
          std::unique_lock lock(mu_);
          while (!stop.stop_requested()) {
            if (sock >= 0 && platform::peerGone(sock)) {
              gone.request_stop();
              return;
            }
            cv_.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
          }
        }) {}
  ~PageWatch() {
    thread_.request_stop();
    thread_.join();
  }
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  /// A context without a deadline that ends when the page goes away.
  Context context() const {
    Context c;
    c.stop = gone_.get_token();
    return c;
  }

 private:
  std::stop_source gone_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace iw::server
