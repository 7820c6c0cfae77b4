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
  /// queued for a free slot; opening on the server; open, no command yet;
  /// exec request under way; command running; closing; freeing; gone.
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

/// The libssh2 calls a channel makes over its life, one per step.
enum class Call { open, exec, write, eof, read, waitClosed, close, free };

/// The half-sent-packet rule of libssh2 1.11, for the channels of one session.
///
/// Every packet leaves through _libssh2_transport_send. When the socket takes
/// part of one or none of it, the packet is already encrypted and its sequence
/// number counted: libssh2 keeps the rest in session->packet, with the address
/// and length of the first buffer the caller passed (odata, olen), sets
/// LIBSSH2_SESSION_BLOCK_OUTBOUND and returns LIBSSH2_ERROR_EAGAIN. Until that
/// packet is out, every _libssh2_transport_send first sends more of it, but
/// only when handed that same buffer: any other packet gets
/// LIBSSH2_ERROR_EAGAIN and nothing is sent (send_existing). Only the call
/// that began the packet hands it again: the channel calls keep their packets
/// and their progress in the channel (write_packet and write_state,
/// process_packet and process_state, close_packet and close_state, and
/// adjust_adjust for the window adjustment of a read) or in the session
/// (open_packet and open_state), and libssh2_channel_send_eof builds its
/// packet on its own stack, so only the same call from the same place finds
/// it (libssh2_channel_close, which sends a missing EOF itself, would not).
/// Calls that read can leave a packet half-sent too: a window adjustment, or
/// a reply to the peer's request.
///
/// So a call that returns LIBSSH2_ERROR_EAGAIN with BLOCK_OUTBOUND set makes
/// its channel the owner of the packet: that same call is repeated with the
/// same arguments, and no other call that may send is made on the session,
/// until it returns anything else, or EAGAIN with only BLOCK_INBOUND (the
/// packet went out and the call now waits for an answer). Every channel call
/// goes through call().
class PacketTurn {
 public:
  /// The channel whose call owns a half-sent packet, or none.
  const ChannelState* owner() const { return owner_; }
  /// Whether channel c may make call `call` now.
  bool mayCall(const ChannelState& c, Call call) const { return !owner_ || (owner_ == &c && call_ == call); }
  /// Makes the call (f returns libssh2's result) when the rule allows it,
  /// else returns nothing; notes whether it left a packet half-sent.
  template <class F>
  auto call(LIBSSH2_SESSION* s, const ChannelState& c, Call call, F&& f) -> std::optional<decltype(f())> {
    if (!mayCall(c, call)) return std::nullopt;
    auto rc = f();
    note(s, c, call, rc == LIBSSH2_ERROR_EAGAIN);
    return rc;
  }
  /// Starts a pass of the I/O thread over the channels.
  void newPass() {
    wouldBlock = false;
    directions = 0;
  }

  bool wouldBlock = false;  ///< a call in this pass returned LIBSSH2_ERROR_EAGAIN
  int directions = 0;       ///< the directions those calls were blocked on

 private:
  void note(LIBSSH2_SESSION* s, const ChannelState& c, Call call, bool eagain) {
    const bool mine = owner_ == &c && call_ == call;
    if (!eagain) {
      if (mine) owner_ = nullptr;
      return;
    }
    wouldBlock = true;
    const int d = libssh2_session_block_directions(s);
    directions |= d;
    if (d & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
      owner_ = &c;
      call_ = call;
    } else if (mine) {
      owner_ = nullptr;
    }
  }
  const ChannelState* owner_ = nullptr;
  Call call_ = Call::open;
};

/// What a phase handler did with its channel in one turn.
enum class Outcome {
  moved,       ///< went on to another phase without a call: that phase's handler runs next
  progress,    ///< a call moved data or state on; a new phase's handler runs next
  idle,        ///< nothing to do until something changes
  wouldBlock,  ///< a call returned LIBSSH2_ERROR_EAGAIN
  done,        ///< the turn ends here: the channel ended, or went back to the queue
  linkFailed,  ///< the connection failed
};

/// What a channel's handle asked for, read once at the start of its turn.
struct Turn {
  bool cancel = false;
  bool execWanted = false;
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
  PacketTurn packet;                     ///< who may call while a packet is half-sent
  bool received = false;                 ///< a call read from the socket in this pass
  /// Until when a read is answered "nothing yet" without asking the socket:
  /// set when the socket had nothing, cleared when the loop has waited on it.
  LinkClock::time_point dryUntil{};
  bool queueHeld = false;  ///< a queued channel could not open in this pass (keeps the order)

  void loop();
  /// Moves one channel on as far as it goes without waiting, phase by phase
  /// (ssh_phases.cc); true when something happened.
  bool service(ChannelState& c);
  // One handler per phase of a channel.
  Outcome onQueued(ChannelState& c, const Turn& t);
  Outcome onOpening(ChannelState& c, const Turn& t);
  Outcome onIdle(ChannelState& c, const Turn& t);
  Outcome onExecing(ChannelState& c, const Turn& t);
  Outcome onRunning(ChannelState& c, const Turn& t);
  Outcome onClosing(ChannelState& c, const Turn& t);
  Outcome onFreeing(ChannelState& c, const Turn& t);
  Outcome onDone(ChannelState& c, const Turn& t);
  // The running phase's parts.
  Outcome sendInput(ChannelState& c);
  Outcome sendEof(ChannelState& c);
  Outcome takeOutput(ChannelState& c);
  Outcome collectExit(ChannelState& c);
  /// Fails the link when rc is an error of the whole connection; true then.
  bool failsLink(long long rc, const char* what);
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
