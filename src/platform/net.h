#pragma once
// Plain TCP for the SSH link: dialling with a time limit, waiting on a socket
// together with a wake-up signal from other threads. One file per platform.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace iw::platform {

/// A socket handle (an int on POSIX, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket badSocket = -1;

/// Why a dial failed: the peer refused it (nothing listening), or anything else.
struct DialError {
  bool refused = false;
  std::string text;  ///< the system's own description
};

/// Connects to host:port over TCP within `limit`; the socket is non-blocking.
std::expected<Socket, DialError> dialTcp(const std::string& host, int port, std::chrono::milliseconds limit);

/// recv() that also asks for received data to be acknowledged at once;
/// returns the byte count, or minus the errno value (EAGAIN when nothing waits).
long recvSocket(Socket s, void* buf, std::size_t len, int flags);

/// Ends both directions at once (pending calls fail) but keeps the handle valid.
void shutdownSocket(Socket s);
void closeSocket(Socket s);

/// A signal that wakes a thread blocked in waitSocket.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake();   ///< any thread
  void drain();  ///< the waiting thread, before looking for work
  std::intptr_t handle() const { return rd_; }

 private:
  std::intptr_t rd_ = -1, wr_ = -1;
};

/// Waits until s is readable (wantRead) or writable (wantWrite), the waker
/// fires, or timeoutMs passes (-1: no limit). Returns false on a poll error.
bool waitSocket(Socket s, bool wantRead, bool wantWrite, Waker* waker, int timeoutMs);

/// Whether a small write to s would go out whole now (room in its send buffer).
bool socketWritable(Socket s);

}  // namespace iw::platform
