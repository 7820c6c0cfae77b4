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
  std::shared_ptr<SshChannel> openChannel();
  /// Ends the connection and every channel on it (any thread, returns at once).
  void close();
  /// False once the connection failed or was closed.
  bool alive() const;
  /// "ssh-ed25519 SHA256:..." of the key the peer presented.
  const std::string& hostKey() const { return hostKey_; }

  struct Impl;  ///< internals (ssh_link_impl.h)

 private:
  friend class SshChannel;
  explicit SshLink(std::unique_ptr<Impl> impl);
  void wake();
  std::unique_ptr<Impl> impl_;
  std::string hostKey_;
};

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

  /// Waits until the channel is open, failed, or the deadline passes
  /// (then the error is empty-texted and `timedOut` is set).
  Status waitOpen(std::chrono::steady_clock::time_point deadline, bool* timedOut);
  /// Starts the command; output and errors come merged through read().
  void exec(const std::string& command);
  /// Queues input for the command, waiting while the queue is full. Fails
  /// when the command no longer takes input or the context ends.
  Status write(const Context& ctx, std::string chunk);
  /// No more input: the command sees the end of its standard input.
  void endInput();
  /// Appends output that arrived to out; returns false at the end of the
  /// output (or on a failure of the channel), true when something was added.
  /// Fails with an empty error text when the context ends first.
  Result<bool> read(const Context& ctx, std::string& out);
  /// Waits for the command's end; the error names a failure of the link.
  Result<ExitInfo> wait(const Context& ctx);
  /// Closes the channel (any thread); the remote command loses its input and output.
  void close();

 private:
  std::shared_ptr<SshLink> link_;
  std::shared_ptr<ChannelState> st_;
};

}  // namespace iw::tablet
