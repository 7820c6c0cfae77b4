// Windows side of the local server's socket calls.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <memory>

#include "platform/listen.h"
#include "platform/windows_text.h"

namespace iw::platform {
namespace {

SOCKET sock(Socket s) { return static_cast<SOCKET>(s); }

// The process that owns the TCP socket with local end `local` and remote
// end `remote`, from the system's connection table; 0 when not found.
DWORD owningProcess(const sockaddr_storage& local, const sockaddr_storage& remote) {
  const ULONG family = local.ss_family;
  ULONG size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  // The call above only measures. The table can grow before the next one, which then fails but
  // writes the new size into `size`, so the following pass allocates enough. After four failed
  // passes the owner counts as not found.
  for (int tries = 0; tries < 4; ++tries) {
    auto buf = std::make_unique<char[]>(size);
    DWORD rc = GetExtendedTcpTable(buf.get(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != NO_ERROR) return 0;
    if (family == AF_INET) {
      const auto& l = reinterpret_cast<const sockaddr_in&>(local);
      const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
      auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.get());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        // The table keeps ports in network order in the low 16 bits of a DWORD, and the high bits
        // may hold rubbish; hence the cast, and no conversion. Port 8080 is the bytes 1F 90, which
        // read as 0x901F on both sides.
        if (row.dwLocalAddr == l.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == l.sin_port &&
            row.dwRemoteAddr == r.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == r.sin_port)
          return row.dwOwningPid;
      }
    } else {
      const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
      const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
      auto* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buf.get());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (memcmp(row.ucLocalAddr, &l.sin6_addr, 16) == 0 &&
            static_cast<u_short>(row.dwLocalPort) == l.sin6_port &&
            memcmp(row.ucRemoteAddr, &r.sin6_addr, 16) == 0 &&
            static_cast<u_short>(row.dwRemotePort) == r.sin6_port)
          return row.dwOwningPid;
      }
    }
    // The table was read completely and has no such connection, so another pass is not needed.
    return 0;
  }
  return 0;
}

// The user of a process's access token, copied into `sid`.
bool processUser(HANDLE process, std::unique_ptr<char[]>& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // This call is expected to fail: it only reports the size needed. If the size stays 0, `ok`
  // below becomes false without a second query.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto info = std::make_unique<char[]>(size ? size : 1);
  bool ok = size && GetTokenInformation(token, TokenUser, info.get(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  // The SID that User.Sid points to lies inside `info`, which is freed on return. It is therefore
  // copied into a buffer that the caller owns.
  PSID user = reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
  DWORD len = GetLengthSid(user);
  sid = std::make_unique<char[]>(len);
  return CopySid(len, sid.get(), user);
}

}  // namespace

std::expected<Socket, std::string> listenTcp(const std::string& host, int port, int backlog) {
  WSADATA data;
  // Winsock has to be started before getaddrinfo can work. Starting it again when dialTcp or a
  // Waker already has only raises a count.
  WSAStartup(MAKEWORD(2, 2), &data);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); gai != 0)
    return std::unexpected(win::systemText(gai));
  std::string err = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    // The flag keeps child processes from inheriting the listener; an inherited copy would hold
    // the port after this process closed its own.
    SOCKET s =
        WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      err = win::systemText(WSAGetLastError());
      continue;
    }
    // Without this, another program could bind the same port and take calls.
    BOOL yes = TRUE;
    // Has to come before bind, where the claim on the port is decided.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && listen(s, backlog) == 0) {
      freeaddrinfo(res);
      // Accepted sockets copy this mode, so acceptSocket relies on it being set before the first
      // accept.
      setBlocking(static_cast<Socket>(s), false);
      return static_cast<Socket>(s);
    }
    // Read before closesocket, which can replace the last error.
    err = win::systemText(WSAGetLastError());
    closesocket(s);
  }
  freeaddrinfo(res);
  return std::unexpected(err);
}

// Takes one attempt per call. WSAECONNRESET means that a waiting client left before it was
// accepted; it is reported like an empty queue, and a later call picks up whoever else waits. As
// `none` also accompanies success, test the returned socket first.
Socket acceptSocket(Socket listener, AcceptError& why) {
  SOCKET s = accept(sock(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    why = AcceptError::none;
    // An accepted socket takes the listener's non-blocking mode.
    return static_cast<Socket>(s);
  }
  int err = WSAGetLastError();
  why = err == WSAEWOULDBLOCK || err == WSAECONNRESET ? AcceptError::none
        : err == WSAEMFILE || err == WSAENOBUFS       ? AcceptError::noDescriptors
                                                      : AcceptError::other;
  return badSocket;
}

void setBlocking(Socket s, bool blocking) {
  // FIONBIO asks whether to be non-blocking, the opposite of the parameter: blocking = true passes
  // 0.
  u_long on = blocking ? 0 : 1;
  ioctlsocket(sock(s), FIONBIO, &on);
}

void shutdownSend(Socket s) { shutdown(sock(s), SD_SEND); }

// Winsock keeps its errors apart from errno, per thread; ask before another socket call replaces
// the value.
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

int pollSockets(std::vector<PollEntry>& entries, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    fds[i] = WSAPOLLFD{sock(entries[i].s),
                       static_cast<SHORT>(POLLRDNORM | (entries[i].wantWrite ? POLLWRNORM : 0)), 0};
  int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  // As rc is not positive on time-out or error, `ev` is then 0 and clears the flags of the
  // previous round. A hang-up is passed on as readable, so the caller's next read finds the end of
  // the stream.
  for (size_t i = 0; i < entries.size(); ++i) {
    SHORT ev = rc > 0 ? fds[i].revents : 0;
    entries[i].readable = ev & (POLLRDNORM | POLLHUP);
    entries[i].writable = ev & POLLWRNORM;
    entries[i].failed = ev & (POLLERR | POLLNVAL);
  }
  return rc;
}

// Goes from the connection to the owning process and from there to the user's SID, since the
// connection table names processes, not users. An empty result means unknown; false means another
// user, or a process whose user may not be read.
std::optional<bool> peerIsSameUser(Socket s) {
  sockaddr_storage mine{}, peer{};
  int a = sizeof mine, b = sizeof peer;
  if (getsockname(sock(s), reinterpret_cast<sockaddr*>(&mine), &a) != 0 ||
      getpeername(sock(s), reinterpret_cast<sockaddr*>(&peer), &b) != 0 || mine.ss_family != peer.ss_family ||
      (mine.ss_family != AF_INET && mine.ss_family != AF_INET6))
    return std::nullopt;
  // The peer's socket has the peer's address as its local end.
  DWORD pid = owningProcess(peer, mine);
  if (pid == 0) return std::nullopt;
  // A connection from this very process needs no token lookup.
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;  // a process this user may not even look at
  std::unique_ptr<char[]> theirs, ours;
  bool known = processUser(process, theirs);
  CloseHandle(process);
  if (!known) return false;
  // Failing to read our own user says nothing about the peer, so the answer is unknown rather than
  // false.
  if (!processUser(GetCurrentProcess(), ours)) return std::nullopt;
  return EqualSid(theirs.get(), ours.get()) != FALSE;
}

}  // namespace iw::platform
