#pragma once
// A TCP connection to a port on 127.0.0.1, for tests and benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

namespace iw::test {

/// A connection to a loopback port whose reads give up after `timeoutSeconds`
/// (0: never); -1 when the connection is refused.
inline int dialLoopback(int port, int timeoutSeconds = 0) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  if (timeoutSeconds > 0) {
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return s;
}

}  // namespace iw::test
