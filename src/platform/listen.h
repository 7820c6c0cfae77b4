#pragma once
// The local server's own socket calls: listening with room for a burst of
// connections, accepting without blocking, waiting on many connections at
// once, and finding out whether a connection comes from this program's user.
// One implementation file per platform.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"

namespace iw::platform {

/// Listens on host:port (host a numeric address; port 0 picks a free one),
/// with room for `backlog` connections waiting to be accepted. The listening
/// socket is non-blocking; another program cannot take the port over.
std::expected<Socket, std::string> listenTcp(const std::string& host, int port, int backlog);

/// Why acceptSocket found no connection.
enum class AcceptError {
  none,           ///< no connection waits
  noDescriptors,  ///< the process or system is out of descriptors
  other,          ///< any other failure (the connection is dropped)
};

/// Accepts one waiting connection (inheritable by no child); badSocket when
/// there is none, with the reason in `why`.
Socket acceptSocket(Socket listener, AcceptError& why);

/// Switches a socket between blocking and non-blocking calls.
void setBlocking(Socket s, bool blocking);

/// Ends the sending side only: the peer reads to the end of what was sent.
void shutdownSend(Socket s);

/// True when the last failed socket call only found nothing to do yet.
bool wouldBlock();

/// One socket to wait on in pollSockets.
struct PollEntry {
  Socket s = badSocket;
  bool wantWrite = false;  ///< also wait for room to write
  bool readable = false;   ///< set: data (or the end of the stream) waits
  bool writable = false;   ///< set: room to write
  bool failed = false;     ///< set: error or hang-up
};

/// Waits until one of the sockets is ready or `timeoutMs` passes (-1: no
/// limit); the count of ready sockets, 0 on time-out, < 0 on error.
int pollSockets(std::vector<PollEntry>& entries, int timeoutMs);

/// Whether the program at the other end of a loopback connection runs as the
/// same user as this process (Linux: the peer socket's owner, found through
/// sock_diag or /proc/net/tcp; Windows: the user of the process that owns the
/// peer socket). Nothing when it cannot be found out.
std::optional<bool> peerIsSameUser(Socket s);

}  // namespace iw::platform
