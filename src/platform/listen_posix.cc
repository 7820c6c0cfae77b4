// POSIX (Linux) side of the local server's socket calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/listen.h"

namespace iw::platform {
namespace {

// Owns a descriptor for one scope, so that the early returns in ownerByDiag all release the
// netlink socket. A negative value means socket() failed and there is nothing to close.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Succeeds only when both ends are known and share one family, IPv4 or IPv6. putEndpoint and
// procEndpoint rely on this: they treat whatever is not AF_INET as IPv6.
bool endpoints(int s, sockaddr_storage& mine, sockaddr_storage& peer) {
  socklen_t a = sizeof mine, b = sizeof peer;
  return ::getsockname(s, reinterpret_cast<sockaddr*>(&mine), &a) == 0 &&
         ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && mine.ss_family == peer.ss_family &&
         (mine.ss_family == AF_INET || mine.ss_family == AF_INET6);
}

// Copies an endpoint's address and port (network order) into a sock_diag id.
void putEndpoint(const sockaddr_storage& ss, __be16& port, __be32 (&addr)[4]) {
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    port = in.sin_port;
    // An IPv4 address fills just the first of the four words. The other three keep the zeros the
    // callers put there, so the arrays must be zeroed beforehand.
    std::memcpy(addr, &in.sin_addr, 4);
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    port = in6.sin6_port;
    std::memcpy(addr, &in6.sin6_addr, 16);
  }
}

// The owner of the socket whose local end is `local` and remote end
// `remote`, asked of the kernel through sock_diag.
std::optional<uid_t> ownerByDiag(const sockaddr_storage& local, const sockaddr_storage& remote) {
  Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return std::nullopt;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  // Header and request lie back to back in one struct, so its size is the length of the whole
  // message.
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks up the one socket named by the id and answers with a
  // single message.
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<__u8>(local.ss_family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // Source and destination are seen from the socket being looked up. With this server on port 8080
  // and a client on port 50000, peerIsSameUser passes the client's end as `local`, so sport is
  // 50000 and dport 8080.
  putEndpoint(local, msg.req.id.idiag_sport, msg.req.id.idiag_src);
  putEndpoint(remote, msg.req.id.idiag_dport, msg.req.id.idiag_dst);
  // The kernel's own cookie for the socket is not known here; this marker makes the lookup go by
  // addresses and ports alone.
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  pollfd p{nl.fd, POLLIN, 0};
  // Waits at most a second for the answer, so that a silent kernel interface leads on to
  // ownerByProc instead of a hang.
  if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(nl.fd, buf, sizeof buf, 0);
  // The body returns on the first message whatever it holds. NLMSG_OK checks that the length the
  // header claims fits into the n bytes received; an empty or failed read goes straight to the
  // final return.
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
       h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
  }
  return std::nullopt;
}

// An endpoint as /proc/net/tcp writes it: the address's bytes as 32-bit
// words in host order, in hexadecimal, then ":" and the port.
std::string procEndpoint(const sockaddr_storage& ss) {
  __be16 port = 0;
  __be32 addr[4] = {};
  putEndpoint(ss, port, addr);
  std::string out;
  char part[16];
  for (int i = 0; i < (ss.ss_family == AF_INET ? 1 : 4); ++i) {
    std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(addr[i]));
    out += part;
  }
  std::snprintf(part, sizeof part, ":%04X", static_cast<unsigned>(ntohs(port)));
  return out + part;
}

// The same, read from /proc/net/tcp or tcp6 where sock_diag is not allowed.
std::optional<uid_t> ownerByProc(const sockaddr_storage& local, const sockaddr_storage& remote) {
  std::ifstream in(local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string want = procEndpoint(local), wantRemote = procEndpoint(remote);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues, timer, retransmits;
    unsigned long uid = 0;
    // The uid is the eighth column; the queue and timer pairs are joined by colons, so each reads
    // as one word. Both ends must match, because the server's own socket is listed too, with the
    // ends swapped.
    if (fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid && l == want &&
        r == wantRemote)
      return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

// Tries the resolved addresses in turn and returns the first that both binds and listens; the
// caller then owns the descriptor. When none works, the error of the last attempt is reported.
std::expected<Socket, std::string> listenTcp(const std::string& host, int port, int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); gai != 0)
    return std::unexpected(std::string(::gai_strerror(gai)));
  std::string err = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      err = std::strerror(errno);
      continue;
    }
    int yes = 1;  // a restart may bind the port again at once
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
      ::freeaddrinfo(res);
      return static_cast<Socket>(fd);
    }
    // errno is read before close(), which may overwrite it.
    err = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return std::unexpected(err);
}

// `why` is also `none` on success, so callers must test the returned socket first. When
// descriptors run out, the connection stays queued and the listener keeps polling as readable; a
// caller that retries at once would spin.
Socket acceptSocket(Socket listener, AcceptError& why) {
  for (;;) {
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so both
    // flags are asked for here, in the same step that creates the descriptor.
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      why = AcceptError::none;
      return static_cast<Socket>(fd);
    }
    // An interrupted call or a client that gave up while queued says nothing about the next
    // connection in the queue, so accept is tried again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    why = errno == EAGAIN || errno == EWOULDBLOCK ? AcceptError::none
          : errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
              ? AcceptError::noDescriptors
              : AcceptError::other;
    return badSocket;
  }
}

void setBlocking(Socket s, bool blocking) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void shutdownSend(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

// Reads errno, so it has to be asked right after the failed call, before anything else can change
// it. An interrupted call counts as well: trying again is the right answer to both.
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Results are matched to entries by index. All three result flags are rewritten on each call, and
// cleared on time-out or error, so none survive from an earlier round.
int pollSockets(std::vector<PollEntry>& entries, int timeoutMs) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    fds[i] = pollfd{static_cast<int>(entries[i].s),
                    static_cast<short>(POLLIN | (entries[i].wantWrite ? POLLOUT : 0)), 0};
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (rc < 0 && errno == EINTR);
  for (size_t i = 0; i < entries.size(); ++i) {
    short ev = rc > 0 ? fds[i].revents : 0;
    // A hang-up counts as readable, so that the caller reads on and meets the end of the stream.
    // poll reports hang-ups and errors without being asked for them.
    entries[i].readable = ev & (POLLIN | POLLHUP);
    entries[i].writable = ev & POLLOUT;
    entries[i].failed = ev & (POLLERR | POLLNVAL);
  }
  return rc;
}

// Asks sock_diag first and falls back to the /proc table when that gives no owner. An empty result
// means unknown, which is not the same as false, a different user; the comparison uses the
// effective user id.
std::optional<bool> peerIsSameUser(Socket s) {
  sockaddr_storage mine{}, peer{};
  if (!endpoints(static_cast<int>(s), mine, peer)) return std::nullopt;
  // The peer's socket has the peer's address as its local end and ours as
  // its remote end.
  auto owner = ownerByDiag(peer, mine);
  if (!owner) owner = ownerByProc(peer, mine);
  if (!owner) return std::nullopt;
  return *owner == ::geteuid();
}

}  // namespace iw::platform
