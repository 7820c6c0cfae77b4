// A channel's life on the I/O thread: one handler per phase, each making the
// non-blocking libssh2 calls of that phase through the half-sent-packet rule
// (PacketTurn) and saying what happened.
#include <algorithm>
#include <iterator>

#include "tablet/ssh_link_impl.h"

namespace iw::tablet {
namespace {

using Phase = ChannelState::Phase;

constexpr std::size_t kReadChunk = 64 * 1024;
// How much output the tablet may send ahead of our reading (a read that
// finds less than three quarters of it left, plus its own size, tops it up).
constexpr unsigned kReceiveWindow = LIBSSH2_CHANNEL_WINDOW_DEFAULT;
// A refused open is tried again when one of our channels has ended, or
// after these pauses (the last repeating); refused this many times while
// nothing else of ours was open, it is reported.
constexpr std::chrono::milliseconds kRefusedPauses[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(300), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};

using Handler = Outcome (SshLink::Impl::*)(ChannelState&, const Turn&);
// Indexed by ChannelState::Phase.
constexpr Handler kHandlers[] = {&SshLink::Impl::onQueued,  &SshLink::Impl::onOpening,
                                 &SshLink::Impl::onIdle,    &SshLink::Impl::onExecing,
                                 &SshLink::Impl::onRunning, &SshLink::Impl::onClosing,
                                 &SshLink::Impl::onFreeing, &SshLink::Impl::onDone};
static_assert(std::size(kHandlers) == static_cast<std::size_t>(Phase::done) + 1);

bool isEagain(long long rc) { return rc == LIBSSH2_ERROR_EAGAIN; }

}  // namespace

bool SshLink::Impl::service(ChannelState& c) {
  // Another channel's half-sent packet goes out before anyone else may call.
  if (packet.owner() && packet.owner() != &c) return false;
  Turn t;
  {
    std::lock_guard lk(c.m);
    t.cancel = c.cancel;
    t.execWanted = c.execWanted;
  }
  bool progress = false;
  for (;;) {
    const Phase was = c.phase;
    const Outcome o = (this->*kHandlers[static_cast<std::size_t>(was)])(c, t);
    if (o == Outcome::done || o == Outcome::linkFailed) return true;
    if (o == Outcome::progress) progress = true;
    if ((o != Outcome::moved && o != Outcome::progress) || c.phase == was) return progress;
  }
}

bool SshLink::Impl::failsLink(long long rc, const char* what) {
  if (!linkFatal(static_cast<int>(rc))) return false;
  fail(std::string(what) + ": " + lastErrorText(session));
  return true;
}

Outcome SshLink::Impl::onQueued(ChannelState& c, const Turn& t) {
  if (t.cancel) {
    c.phase = Phase::done;
    return Outcome::done;
  }
  // In order: a channel waits while one ahead of it opens, while the
  // server's limit is reached, or for its turn after a refusal.
  bool pausing =
      c.retryAt != LinkClock::time_point{} && c.releasesSeen == releases && LinkClock::now() < c.retryAt;
  if (queueHeld || opener || inFlight >= cap || pausing) {
    queueHeld = true;  // nobody behind it may pass
    return Outcome::idle;
  }
  opener = &c;
  takeSlot(c);
  c.phase = Phase::opening;
  return Outcome::moved;
}

Outcome SshLink::Impl::onOpening(ChannelState& c, const Turn& t) {
  // An open under way is finished even when cancelled: libssh2 keeps its
  // state in the session (open_state), and the next open would go on with it.
  LIBSSH2_CHANNEL* ch = nullptr;
  auto rc = packet.call(session, c, Call::open, [&] {
    ch = libssh2_channel_open_ex(session, "session", 7, kReceiveWindow, LIBSSH2_CHANNEL_PACKET_DEFAULT,
                                 nullptr, 0);
    return ch ? 0 : libssh2_session_last_errno(session);
  });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  opener = nullptr;
  if (!ch) {
    if (failsLink(*rc, "open session")) return Outcome::linkFailed;
    c.holdsSlot = false;  // not an end of one of ours: the queue does not move on
    --inFlight;
    std::string why = "open session: " + lastErrorText(session);
    if (*rc == LIBSSH2_ERROR_CHANNEL_FAILURE && !t.cancel) {
      // Refused by a live server: its limit is reached (ours, or its count
      // of channels that just closed). Wait on this link for one of ours
      // to end, or a pause; with none of ours open, only a few times.
      constexpr int kPauses = static_cast<int>(std::size(kRefusedPauses));
      if (inFlight > 0 || c.refusals < kPauses) {
        if (inFlight == 0) ++c.refusals;
        c.retryAt = LinkClock::now() + kRefusedPauses[std::min(c.pauses++, kPauses - 1)];
        c.releasesSeen = releases;
        c.phase = Phase::queued;
        queueHeld = true;
        return Outcome::done;
      }
    }
    finishChannel(c, Error::internal(why));
    c.phase = Phase::done;
    return Outcome::done;
  }
  ++openChannels;
  c.ch = ch;
  libssh2_channel_handle_extended_data2(ch, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
  {
    std::lock_guard lk(c.m);
    if (c.open == ChannelState::Open::pending) c.open = ChannelState::Open::open;
  }
  c.cv.notify_all();
  c.phase = Phase::idle;
  return Outcome::progress;
}

Outcome SshLink::Impl::onIdle(ChannelState& c, const Turn& t) {
  if (t.cancel) {
    c.phase = Phase::closing;
    return Outcome::moved;
  }
  // One exec request at a time: libssh2 ends a wait for a request's answer
  // at the first answer it reads (_libssh2_packet_requirev); when that is
  // another channel's, the call fails with LIBSSH2_ERROR_SOCKET_NONE, which
  // ends the link.
  if (t.execWanted && (!execer || execer == &c)) {
    execer = &c;
    c.phase = Phase::execing;
    return Outcome::moved;
  }
  return Outcome::idle;
}

Outcome SshLink::Impl::onExecing(ChannelState& c, const Turn&) {
  // Finished even when cancelled: its answer, read while another channel
  // waits for its own, would fail that wait (see onIdle).
  std::string cmd;
  {
    std::lock_guard lk(c.m);
    cmd = c.command;
  }
  auto rc = packet.call(session, c, Call::exec, [&] {
    return libssh2_channel_process_startup(c.ch, "exec", 4, cmd.data(), static_cast<unsigned>(cmd.size()));
  });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  execer = nullptr;
  if (*rc != 0) {
    if (failsLink(*rc, "exec")) return Outcome::linkFailed;
    finishChannel(c, Error::internal("exec: " + lastErrorText(session)));
    c.phase = Phase::closing;
  } else {
    c.phase = Phase::running;
  }
  return Outcome::progress;
}

Outcome SshLink::Impl::onRunning(ChannelState& c, const Turn& t) {
  // Closed by its handle: close it, unless it owns a half-sent packet.
  if (t.cancel && packet.owner() != &c) {
    c.phase = Phase::closing;
    return Outcome::moved;
  }
  bool progress = false;
  for (auto part : {&Impl::sendInput, &Impl::sendEof, &Impl::takeOutput, &Impl::collectExit}) {
    const Outcome o = (this->*part)(c);
    if (o == Outcome::linkFailed) return o;
    progress |= o == Outcome::progress;
  }
  return progress ? Outcome::progress : Outcome::idle;
}

// Input: one chunk at a time, kept in place until it has gone out whole.
Outcome SshLink::Impl::sendInput(ChannelState& c) {
  bool progress = false;
  while (packet.mayCall(c, Call::write)) {
    if (c.woff >= c.wchunk.size()) {
      std::lock_guard lk(c.m);
      if (c.inStopped || c.in.empty()) break;
      c.wchunk = std::move(c.in.front());
      c.in.pop_front();
      c.inBytes -= c.wchunk.size();
      c.woff = 0;
      c.cv.notify_all();
    }
    auto n = packet.call(session, c, Call::write, [&] {
      return libssh2_channel_write_ex(c.ch, 0, c.wchunk.data() + c.woff, c.wchunk.size() - c.woff);
    });
    if (!n || isEagain(*n)) break;
    if (*n < 0) {
      if (failsLink(*n, "write")) return Outcome::linkFailed;
      // The command no longer reads: the rest of the input is dropped.
      std::lock_guard lk(c.m);
      c.inStopped = true;
      c.in.clear();
      c.inBytes = 0;
      c.wchunk.clear();
      c.woff = 0;
      c.cv.notify_all();
      break;
    }
    c.woff += static_cast<std::size_t>(*n);
    progress = true;
  }
  return progress ? Outcome::progress : Outcome::idle;
}

// The end of the input, once all of it has gone out.
Outcome SshLink::Impl::sendEof(ChannelState& c) {
  bool due;
  {
    std::lock_guard lk(c.m);
    due = !c.eofSent && c.inEnd && c.in.empty() && c.woff >= c.wchunk.size();
  }
  if (!due) return Outcome::idle;
  auto rc = packet.call(session, c, Call::eof, [&] { return libssh2_channel_send_eof(c.ch); });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  if (*rc != 0 && failsLink(*rc, "end of input")) return Outcome::linkFailed;
  c.eofSent = true;
  return Outcome::progress;
}

// Output, while the reader keeps up.
Outcome SshLink::Impl::takeOutput(ChannelState& c) {
  bool progress = false;
  char buf[kReadChunk];
  while (packet.mayCall(c, Call::read)) {
    std::size_t room;
    {
      std::lock_guard lk(c.m);
      room = c.out.size() < kOutputQueueCap ? kOutputQueueCap - c.out.size() : 0;
    }
    if (room == 0) break;
    auto n = packet.call(session, c, Call::read,
                         [&] { return libssh2_channel_read_ex(c.ch, 0, buf, std::min(room, sizeof buf)); });
    if (!n || isEagain(*n)) break;
    if (*n < 0) {
      if (failsLink(*n, "read")) return Outcome::linkFailed;
      c.remoteEof = true;
      break;
    }
    if (*n == 0) {
      if (libssh2_channel_eof(c.ch)) {
        c.remoteEof = true;
      } else {
        // No data and no end: libssh2's last transport read added nothing
        // but did not say EAGAIN either. Wait on the socket as for EAGAIN.
        packet.wouldBlock = true;
      }
      break;
    }
    {
      std::lock_guard lk(c.m);
      c.out.append(buf, static_cast<std::size_t>(*n));
    }
    c.cv.notify_all();
    progress = true;
  }
  return progress ? Outcome::progress : Outcome::idle;
}

// The end of the output: the command's status comes with the peer's close
// of the channel.
Outcome SshLink::Impl::collectExit(ChannelState& c) {
  if (!c.remoteEof && libssh2_channel_eof(c.ch)) c.remoteEof = true;
  if (!c.remoteEof || !packet.mayCall(c, Call::waitClosed)) return Outcome::idle;
  {
    std::lock_guard lk(c.m);
    c.outEnd = true;
  }
  c.cv.notify_all();
  auto rc = packet.call(session, c, Call::waitClosed, [&] { return libssh2_channel_wait_closed(c.ch); });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  if (*rc != 0 && failsLink(*rc, "close")) return Outcome::linkFailed;
  ExitInfo ex;
  char* sig = nullptr;
  std::size_t siglen = 0;
  libssh2_channel_get_exit_signal(c.ch, &sig, &siglen, nullptr, nullptr, nullptr, nullptr);
  if (sig && siglen > 0) {
    ex.signal.assign(sig, siglen);
    ex.hasStatus = true;
  } else {
    ex.status = libssh2_channel_get_exit_status(c.ch);
    ex.hasStatus = *rc == 0;
  }
  if (sig) libssh2_free(session, sig);
  {
    std::lock_guard lk(c.m);
    if (!c.finished) c.exit = ex;
  }
  finishChannel(c, std::nullopt);
  c.phase = Phase::freeing;
  return Outcome::progress;
}

Outcome SshLink::Impl::onClosing(ChannelState& c, const Turn&) {
  auto rc = packet.call(session, c, Call::close, [&] { return libssh2_channel_close(c.ch); });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  if (*rc != 0 && failsLink(*rc, "close")) return Outcome::linkFailed;
  finishChannel(c, Error::internal("the channel was closed"));
  c.phase = Phase::freeing;
  return Outcome::progress;
}

Outcome SshLink::Impl::onFreeing(ChannelState& c, const Turn&) {
  auto rc = packet.call(session, c, Call::free, [&] { return libssh2_channel_free(c.ch); });
  if (!rc) return Outcome::idle;
  if (isEagain(*rc)) return Outcome::wouldBlock;
  if (*rc != 0 && failsLink(*rc, "close")) return Outcome::linkFailed;
  c.ch = nullptr;
  --openChannels;
  releaseSlot(c);
  c.phase = Phase::done;
  return Outcome::done;
}

Outcome SshLink::Impl::onDone(ChannelState&, const Turn&) { return Outcome::idle; }

}  // namespace iw::tablet
