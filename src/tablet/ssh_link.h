#pragma once
// One SSH connection and the channels on it. libssh2 is not thread-safe per
// connection, so one I/O thread owns the connection and serves every channel
// with non-blocking calls; other threads hand it work through SshChannel and
// wait on condition variables, never on the network.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/net.h"

namespace iw::tablet {

/// Why a connection attempt failed, told from the library's own codes.
struct DialFailure {
  enum Kind { authRejected, refused, other } kind = other;
  std::string text;  ///< the library's (or the system's) own text
};

struct ChannelState;
class SshChannel;

/// How the link tells a slow tablet from a gone one. A link that owes us an
/// answer (a channel open or a command start) and has been silent for
/// `probeAfter`, or that runs commands and has been silent for `idleProbe`,
/// is sent a keep-alive that asks for a reply; when nothing at all arrives
/// within `deadAfter` of it, the link is gone. Nothing else declares it dead
/// but the connection's own failure. Process-wide; tests may shorten them.
struct LinkTimes {
  std::chrono::milliseconds probeAfter{1000};
  std::chrono::milliseconds idleProbe{3000};
  std::chrono::milliseconds deadAfter{6000};
};
LinkTimes& linkTimes();

/// Counts of what the links hold right now, for leak checks.
struct LinkCounts {
  long links = 0;     ///< connections not yet torn down (one I/O thread each)
  long channels = 0;  ///< channel handles alive (queued, open or closing)
  long open = 0;      ///< channels open on a server
};
LinkCounts linkCounts();

/// An open, logged-in SSH connection served by its own I/O thread.
class SshLink : public std::enable_shared_from_this<SshLink> {
 public:
  /// Dials host:port (TCP within `tcpLimit`), shakes hands and logs in as
  /// `user` with the password, then keyboard-interactive. Any host key is
  /// accepted; its fingerprint is in hostKey().
  static std::expected<std::shared_ptr<SshLink>, DialFailure> dial(const std::string& host, int port,
                                                                   const std::string& user,
                                                                   const std::string& password,
                                                                   std::chrono::milliseconds tcpLimit,
                                                                   std::chrono::milliseconds loginLimit);
  ~SshLink();
  SshLink(const SshLink&) = delete;
  SshLink& operator=(const SshLink&) = delete;

  /// Asks for a new session channel; wait for it with SshChannel::waitOpen.
  /// Channels beyond what the server allows at once wait in a queue, in
  /// order; one that the server refuses is tried again on this link.
  std::shared_ptr<SshChannel> openChannel();
  /// Ends the connection and every channel on it (any thread, returns at once).
  void close();
  /// False once the connection failed or was closed.
  bool alive() const;
  /// Why the link ended, once it has (empty while alive).
  std::string deadReason() const;
  /// "ssh-ed25519 SHA256:..." of the key the peer presented.
  const std::string& hostKey() const { return hostKey_; }
  /// The server's version text ("SSH-2.0-dropbear_2022.83").
  const std::string& serverVersion() const { return serverVersion_; }
  /// The cipher agreed on for what this side sends ("aes128-ctr").
  const std::string& cipher() const { return cipher_; }
  /// How many channels are opened at once at most: the server's known limit.
  /// A server that allows fewer refuses the rest; they wait for one to end.
  int channelLimit() const;
  /// Channel handles of this link still held by their callers.
  int users() const;

  struct Impl;  ///< internals (ssh_link_impl.h)

 private:
  friend class SshChannel;
  explicit SshLink(std::unique_ptr<Impl> impl);
  void wake();
  std::unique_ptr<Impl> impl_;
  std::string hostKey_;
  std::string serverVersion_;
  std::string cipher_;
};

/// The number of channels a connection runs at once, told from the
/// server's version text: one on Dropbear (see ssh_link.cc), OpenSSH's
/// default MaxSessions, and that too for servers we do not know.
int serverChannelLimit(std::string_view serverVersion);

/// Process-wide count of channel handles released so far, and a wait for the
/// count to pass `seen` (at most `limit`, or until the context ends); true
/// when it did.
unsigned long channelReleases();
bool waitChannelRelease(const Context& ctx, unsigned long seen, std::chrono::milliseconds limit);

/// How a remote command ended.
struct ExitInfo {
  bool hasStatus = false;
  int status = 0;
  std::string signal;  ///< name of the signal that ended it, if any
};

/// One session channel. Every member may be called from any thread; waits
/// end at once when the channel or the connection is closed.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<SshLink> link, std::shared_ptr<ChannelState> st);
  ~SshChannel();
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  /// Waits until the channel is open or failed (the link's end fails it),
  /// or the context ends (then the error is Error::cancelled()).
  Status waitOpen(const Context& ctx);
  /// Starts the command; output and errors come merged through read().
  void exec(const std::string& command);
  /// Queues input for the command, waiting while the queue is full. Fails
  /// when the command no longer takes input or the context ends.
  Status write(const Context& ctx, std::string chunk);
  /// No more input: the command sees the end of its standard input.
  void endInput();
  /// Appends output that arrived to out; returns false at the end of the
  /// output (or on a failure of the channel), true when something was added.
  /// Fails with Error::cancelled() when the context ends first.
  Result<bool> read(const Context& ctx, std::string& out);
  /// Waits for the command's end; the error names a failure of the link.
  Result<ExitInfo> wait(const Context& ctx);
  /// Closes the channel (any thread); the remote command loses its input and output.
  void close();
  /// True once the connection under this channel has ended.
  bool linkGone() const;

 private:
  std::shared_ptr<SshLink> link_;
  std::shared_ptr<ChannelState> st_;
};

}  // namespace iw::tablet
