#pragma once
// The context of one API request whose work can be long (a download, an
// app's stream to the tablet): it ends when the page closes the request's
// connection, so that abandoned work stops.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/context.h"
#include "platform/platform.h"
#include "server/connection.h"

namespace iw::apps {

class PageWatch {
 public:
  PageWatch()
      : sock_(server::currentConnection()), thread_([this](std::stop_token own) {
          std::unique_lock lock(mu_);
          while (!own.stop_requested()) {
            if (sock_ >= 0 && platform::peerGone(sock_)) {
              gone_.request_stop();
              return;
            }
            cv_.wait_for(lock, own, std::chrono::milliseconds(250), [] { return false; });
          }
        }) {}
  ~PageWatch() {
    thread_.request_stop();
    thread_.join();
  }
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  Context context() const {
    Context c;
    c.stop = gone_.get_token();
    return c;
  }

 private:
  platform::Socket sock_;
  std::stop_source gone_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace iw::apps
