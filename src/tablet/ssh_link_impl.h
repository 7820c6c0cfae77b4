#pragma once
// Internals shared by the SSH link's files: the state of one channel and of
// the connection's I/O thread.
#include <libssh2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tablet/ssh_link.h"

namespace iw::tablet {

/// Input queued for a command is held back above this many bytes.
inline constexpr std::size_t kInputQueueCap = 1 << 20;
/// Output not yet taken by the reader stops reading from the network here.
inline constexpr std::size_t kOutputQueueCap = 1 << 20;

/// One channel: requests from its handle, results from the I/O thread.
struct ChannelState {
  std::mutex m;
  std::condition_variable_any cv;

  // set by the handle
  std::string command;
  bool execWanted = false;
  std::deque<std::string> in;
  std::size_t inBytes = 0;
  bool inEnd = false;
  bool cancel = false;

  // set by the I/O thread (finished also by close())
  enum class Open { pending, open, failed } open = Open::pending;
  bool inStopped = false;  ///< input is no longer taken
  std::string out;
  bool outEnd = false;
  bool finished = false;
  ExitInfo exit;
  std::optional<Error> error;

  // the I/O thread's own
  enum class Phase { queued, opening, idle, execing, running, closing, freeing, done };
  Phase phase = Phase::queued;
  LIBSSH2_CHANNEL* ch = nullptr;
  std::string wchunk;
  std::size_t woff = 0;
  bool eofSent = false;
  bool remoteEof = false;
};

/// The connection: libssh2 session and socket, owned by the I/O thread once
/// it runs.
struct SshLink::Impl {
  LIBSSH2_SESSION* session = nullptr;
  platform::Socket sock = platform::badSocket;
  std::string password;  ///< answers keyboard-interactive questions during login

  platform::Waker waker;
  std::atomic<bool> wakePending{false};
  std::thread io;

  std::mutex m;  ///< guards the fields below
  std::vector<std::shared_ptr<ChannelState>> fresh;
  bool closing = false;
  bool dead = false;
  std::string deadText;

  // the I/O thread's own
  std::vector<std::shared_ptr<ChannelState>> chans;
  ChannelState* opener = nullptr;  ///< the one channel whose open is under way
  ChannelState* execer = nullptr;  ///< the one channel whose exec request awaits its answer
  ChannelState* sticky = nullptr;  ///< owns a half-sent packet: only it may call
  int stickyOp = 0;
  bool received = false;  ///< a call read from the socket in this pass

  void loop();
  bool service(ChannelState& c, bool& eagain, int& dirs);
  void fail(const std::string& text);
  void teardown();
};

/// The library's text for the last error on a session.
std::string lastErrorText(LIBSSH2_SESSION* s);
/// True for errors that end the whole connection, not one channel.
bool linkFatal(int rc);
/// Marks a channel finished (with its error, if any) and wakes its waiters.
void finishChannel(ChannelState& c, std::optional<Error> err);

}  // namespace iw::tablet
