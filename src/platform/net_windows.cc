/*
 * Dials TCP connections through Winsock within a time limit and lets a thread wait on a socket
 * until it is ready or another thread wakes it. dialTcp and the Waker constructor both start
 * Winsock first, through one shared flag, so either may come first. Sockets are made non-blocking,
 * and waits go through WSAPoll, which takes the connection and the waker's own socket together.
 * Read errors are turned into errno values, so callers can test for the same codes as on POSIX.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <cerrno>
#include <mutex>

#include "platform/net.h"
#include "platform/windows_text.h"

namespace iw::platform {
namespace {

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

std::expected<Socket, DialError> dialTcp(const std::string& host, int port, std::chrono::milliseconds limit) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); gai != 0)
    return std::unexpected(DialError{false, "lookup " + host + ": " + win::systemText(gai)});
  DialError last{false, "no address for " + host};
  // One deadline for all addresses, set after the lookup: an address that is slow to fail leaves
  // less time for the next.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (addrinfo* a = res; a; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = {false, "socket: " + win::systemText(WSAGetLastError())};
      continue;
    }
    // Must come before connect, which would otherwise block for the system's own time-out and
    // ignore `limit`.
    setNonBlocking(s);
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Acknowledge every segment at once: the peer holds back its next small
    // packet until then, and a delayed acknowledgement costs each command.
#ifdef SIO_TCP_SET_ACK_FREQUENCY
    DWORD freq = 1, got = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &freq, sizeof freq, nullptr, 0, &got, nullptr, nullptr);
#endif
    int err = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      // Winsock reports a connect still under way as WSAEWOULDBLOCK, where POSIX uses EINPROGRESS.
      // The wait below ends when it is decided, and SO_ERROR holds the outcome, 0 for success.
      if (err == WSAEWOULDBLOCK) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        WSAPOLLFD p{s, POLLOUT, 0};
        int n = WSAPoll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n == 0) {
          err = WSAETIMEDOUT;
        } else {
          int len = sizeof err;
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        }
      }
    }
    if (err == 0) {
      freeaddrinfo(res);
      return static_cast<Socket>(s);
    }
    closesocket(s);
    // Overwritten for each address, so the caller sees the last failure. `refused` is set apart
    // from the text, which varies with the system's language.
    last = {err == WSAECONNREFUSED,
            "dial tcp " + host + ":" + service + ": " +
                (err == WSAETIMEDOUT ? std::string("i/o timeout") : win::systemText(err))};
  }
  freeaddrinfo(res);
  return std::unexpected(last);
}

long recvSocket(Socket s, void* buf, std::size_t len, int flags) {
  int n = recv(static_cast<SOCKET>(s), static_cast<char*>(buf), static_cast<int>(len), flags);
  if (n == SOCKET_ERROR) {
    int e = WSAGetLastError();
    // Only "nothing waits" and "connection reset" keep a code of their own; other failures become
    // EIO. A result of 0 still means the end of the stream.
    return e == WSAEWOULDBLOCK ? -EAGAIN : -(e == WSAECONNRESET ? ECONNRESET : EIO);
  }
  return n;
}

void shutdownSocket(Socket s) {
  if (s != badSocket) shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

void closeSocket(Socket s) {
  if (s != badSocket) closesocket(static_cast<SOCKET>(s));
}

// Windows cannot poll a pipe: the wake-up signal is a loopback UDP socket
// that sends a byte to itself.
Waker::Waker() {
  startWinsock();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back into `a`.
  // Connecting the socket to that same address lets send() work without a destination and keeps
  // out datagrams from other senders.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  setNonBlocking(s);
  // One socket serves as both ends, so the destructor closes it just once.
  rd_ = wr_ = static_cast<std::intptr_t>(s);
}

Waker::~Waker() {
  if (rd_ != -1) closesocket(static_cast<SOCKET>(rd_));
}

void Waker::wake() {
  char c = 1;
  // The result is not needed: if the buffer is full, datagrams already waiting will wake the
  // thread.
  send(static_cast<SOCKET>(wr_), &c, 1, 0);
}

void Waker::drain() {
  char buf[256];
  // Each call takes one datagram, that is one wake(). The loop stops when recv fails because
  // nothing is left, which needs the non-blocking mode set in the constructor.
  while (recv(static_cast<SOCKET>(rd_), buf, sizeof buf, 0) > 0) {
  }
}

bool waitSocket(Socket s, bool wantRead, bool wantWrite, Waker* waker, int timeoutMs) {
  WSAPOLLFD p[2];
  ULONG n = 0;
  SHORT ev = static_cast<SHORT>((wantRead ? POLLRDNORM : 0) | (wantWrite ? POLLWRNORM : 0));
  if (ev) p[n++] = WSAPOLLFD{static_cast<SOCKET>(s), ev, 0};
  if (waker) p[n++] = WSAPOLLFD{static_cast<SOCKET>(waker->handle()), POLLRDNORM, 0};
  // WSAPoll rejects an empty list, so a wait on nothing is a plain sleep; a negative time-out
  // becomes INFINITE.
  if (n == 0) {
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return true;
  }
  // A time-out returns 0 and so counts as success; only SOCKET_ERROR, which is -1, gives false.
  return WSAPoll(p, n, timeoutMs) >= 0;
}

bool socketWritable(Socket s) {
  WSAPOLLFD p{static_cast<SOCKET>(s), POLLWRNORM, 0};
  // The time-out of 0 makes this a look, not a wait. The flag is checked too, since an error or
  // hang-up also counts as one ready socket.
  return WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLWRNORM) != 0;
}

}  // namespace iw::platform
