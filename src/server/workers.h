#pragma once
// The threads that answer held connections (server/hub.h). A connection with
// a complete request head goes to an idle thread, or to a new one when none
// waits; a thread with nothing to do for ten seconds ends. A connection kept
// for another request is given back to the accepting thread, which a waker
// tells of it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"

namespace iw::server {

/// A connection handed to a worker: its socket and the bytes received on it
/// that no request has used yet, beginning with a complete request head.
struct Held {
  platform::Socket sock = platform::badSocket;
  std::string in;
  std::size_t head = 0;  ///< the length of that head
  bool trusted = false;  ///< it has carried a token-checked call
};

/// Shuts a connection down and closes it.
void closeConnection(platform::Socket s);

class Workers {
 public:
  /// Answers the request at the front of `held.in` (the socket blocking),
  /// leaving the bytes after it in `held.in`; true keeps the connection for
  /// another request.
  using Serve = std::function<bool(Held&)>;

  explicit Workers(Serve serve);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  /// Hands `held` to a worker thread.
  void add(Held held);
  /// The connections given back since the last call.
  std::vector<Held> takeBack();
  /// Connections with the workers: waiting, being answered or given back.
  std::size_t count() const;
  /// Readable once a connection is given back, or on stop(); drainWake()
  /// before looking.
  platform::Socket wakeHandle() const;
  void drainWake();

  /// Any thread: idle threads end, and connections are closed after the
  /// request they are answering.
  void stop();
  bool stopped() const;
  /// Waits until every thread has ended, then closes the connections given back.
  void join();

 private:
  struct Shared;
  std::shared_ptr<Shared> sh_;
};

}  // namespace iw::server
