/*
 * Dials TCP connections within a time limit and lets a thread wait on a socket while other threads
 * can wake it. dialTcp returns a connected non-blocking socket, which the caller reads with
 * recvSocket, waits on with waitSocket and finally hands to closeSocket. The waker is a
 * non-blocking pipe whose read end is polled beside the socket. A byte left in it ends the next
 * wait at once, so the waiting thread has to drain it first.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/net.h"

namespace iw::platform {
namespace {

void ignoreSigpipe() {
  // A write to a socket the peer has closed must fail, not end the program.
  static std::once_flag once;
  // The setting holds for the whole process, so once is enough, whichever thread dials first.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string sysText(int err) { return std::strerror(err); }

}  // namespace

std::expected<Socket, DialError> dialTcp(const std::string& host, int port, std::chrono::milliseconds limit) {
  ignoreSigpipe();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) return std::unexpected(DialError{false, "lookup " + host + ": " + ::gai_strerror(gai)});
  DialError last{false, "no address for " + host};
  // The clock starts after the name lookup and is shared by all addresses. With a limit of 5000 ms
  // and a first address that fails after 2000, the second has 3000 left.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = {false, "socket: " + sysText(errno)};
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect carries on in the background. The socket turns writable when it ends,
    // in success or failure, and SO_ERROR then tells which; 0 means connected.
    if (err == EINPROGRESS) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        // A negative time-out would make poll wait without limit, so time already used up becomes
        // 0: a single look.
        n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    if (err == 0) {
      ::freeaddrinfo(res);
      return static_cast<Socket>(fd);
    }
    ::close(fd);
    last = {err == ECONNREFUSED, "dial tcp " + host + ":" + service + ": " +
                                     (err == ETIMEDOUT ? std::string("i/o timeout") : sysText(err))};
  }
  ::freeaddrinfo(res);
  return std::unexpected(last);
}

long recvSocket(Socket s, void* buf, std::size_t len, int flags) {
  auto n = ::recv(static_cast<int>(s), buf, len, flags);
  // Returning the error negated keeps it apart from 0, the end of the stream.
  if (n < 0) return -errno;
  // Acknowledge small arrivals at once: the peer holds back its next small
  // packet until then (Nagle), and a delayed acknowledgement would cost each
  // command about 40 ms. Linux leaves this mode by itself, so it is renewed.
  // Bulk data is acknowledged promptly anyway.
  if (n < 8192) {
    int one = 1;
    ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  return static_cast<long>(n);
}

// Unlike close, this leaves the descriptor number taken, so a thread still using it cannot end up
// on a new file that was given the same number.
void shutdownSocket(Socket s) {
  if (s != badSocket) ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void closeSocket(Socket s) {
  if (s != badSocket) ::close(static_cast<int>(s));
}

Waker::Waker() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    rd_ = fds[0];
    wr_ = fds[1];
  }
}

Waker::~Waker() {
  if (rd_ >= 0) ::close(static_cast<int>(rd_));
  if (wr_ >= 0) ::close(static_cast<int>(wr_));
}

void Waker::wake() {
  char c = 1;
  // A failed write to a full pipe loses nothing: the bytes already in it wake the waiter.
  [[maybe_unused]] auto n = ::write(static_cast<int>(wr_), &c, 1);
}

void Waker::drain() {
  char buf[256];
  // Reads until the pipe is empty, so many wake() calls merge into one wake-up. The loop ends only
  // because the pipe is non-blocking.
  while (::read(static_cast<int>(rd_), buf, sizeof buf) > 0) {
  }
}

bool waitSocket(Socket s, bool wantRead, bool wantWrite, Waker* waker, int timeoutMs) {
  if (wantRead) {
    // What arrives during the wait is acknowledged at once too (see recvSocket).
    int one = 1;
    ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  pollfd p[2];
  int n = 0;
  short ev = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
  // With neither direction wanted the socket is left out altogether; otherwise poll would still
  // report its errors and hang-ups and end the wait.
  if (ev) p[n++] = pollfd{static_cast<int>(s), ev, 0};
  if (waker) p[n++] = pollfd{static_cast<int>(waker->handle()), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(p, n, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // True covers readiness, a wake-up and a time-out alike; the caller finds out which by trying.
  return rc >= 0;
}

bool socketWritable(Socket s) {
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  // Looks without waiting. POLLOUT is tested as well because a socket in error also makes poll
  // return 1.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace iw::platform
