#pragma once
// Internals shared by the SSH link's files: the state of one channel and of
// the connection's I/O thread.
#include <libssh2.h>

#include <atomic>
#include <chrono>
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

using LinkClock = std::chrono::steady_clock;

/// Live counts behind linkCounts().
extern std::atomic<long> liveLinks, liveChannels, openChannels;

/// One channel: requests from its handle, results from the I/O thread.
struct ChannelState {
  ChannelState() { ++liveChannels; }
  ~ChannelState() { --liveChannels; }
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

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
  bool holdsSlot = false;          ///< counted among the channels in flight
  int refusals = 0;                ///< opens refused while nothing else of ours was open
  int pauses = 0;                  ///< opens refused in all
  unsigned long releasesSeen = 0;  ///< the link's count of ended channels at the last refusal
  LinkClock::time_point retryAt{};
  std::string wchunk;
  std::size_t woff = 0;
  bool eofSent = false;
  bool remoteEof = false;
};

/// The connection: libssh2 session and socket, owned by the I/O thread once
/// it runs.
struct SshLink::Impl {
  Impl() { ++liveLinks; }
  ~Impl() { --liveLinks; }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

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

  int cap = 10;  ///< channels in flight at most (see channelLimit); set before the I/O thread starts
  std::atomic<int> users{0};  ///< channel handles not yet released (SshChannel)

  // the I/O thread's own
  std::vector<std::shared_ptr<ChannelState>> chans;
  int inFlight = 0;                      ///< channels opening, open or closing on the server
  unsigned long releases = 0;            ///< channels of ours that ended (a refused open may try again)
  LinkClock::time_point lastHeard{};     ///< when bytes last arrived
  LinkClock::time_point waitingSince{};  ///< since when an answer is owed (or none)
  LinkClock::time_point probeAt{};       ///< when the last keep-alive went out
  bool probeOut = false;                 ///< a keep-alive awaits any sign of life
  ChannelState* opener = nullptr;        ///< the one channel whose open is under way
  ChannelState* execer = nullptr;        ///< the one channel whose exec request awaits its answer
  ChannelState* sticky = nullptr;        ///< owns a half-sent packet: only it may call
  int stickyOp = 0;
  bool received = false;  ///< a call read from the socket in this pass
  /// Until when a read is answered "nothing yet" without asking the socket:
  /// set when the socket had nothing, cleared when the loop has waited on it.
  LinkClock::time_point dryUntil{};
  bool queueHeld = false;  ///< a queued channel could not open in this pass (keeps the order)

  void loop();
  bool service(ChannelState& c, bool& eagain, int& dirs);
  /// Keep-alive bookkeeping after a pass (outBlocked: a send is waiting for
  /// room on the socket); false when the link is gone.
  bool checkAlive(bool outBlocked);
  void takeSlot(ChannelState& c);
  void releaseSlot(ChannelState& c);
  void fail(const std::string& text);
  void teardown();
};

/// The library's text for the last error on a session.
std::string lastErrorText(LIBSSH2_SESSION* s);
/// True for errors that end the whole connection, not one channel.
bool linkFatal(int rc);
/// Counts a released channel handle and wakes waitChannelRelease.
void noteChannelRelease();
/// Marks a channel finished (with its error, if any) and wakes its waiters.
void finishChannel(ChannelState& c, std::optional<Error> err);

}  // namespace iw::tablet
