// The I/O thread of an SSH connection: it alone calls libssh2 for the
// connection, with non-blocking calls, serving every channel in turn and
// sleeping on the socket and a wake-up signal when nothing can move.
#include <algorithm>

#include "tablet/ssh_link_impl.h"

namespace iw::tablet {
namespace {

enum Op { opOpen = 1, opExec, opWrite, opEof, opRead, opWaitClosed, opClose, opFree };

constexpr std::size_t kReadChunk = 64 * 1024;
// How much output the tablet may send ahead of our reading.
constexpr unsigned kReceiveWindow = LIBSSH2_CHANNEL_WINDOW_DEFAULT;
// A refused open is tried again when one of our channels has ended, or
// after these pauses (the last repeating); refused this many times while
// nothing else of ours was open, it is reported.
constexpr std::chrono::milliseconds kRefusedPauses[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(300), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};
// Keep-alives go out at most this often (libssh2 counts whole seconds and
// sends none within two seconds of the last).
constexpr auto kProbeGap = std::chrono::seconds(3);

}  // namespace

std::atomic<long> liveLinks{0}, liveChannels{0}, openChannels{0};

LinkTimes& linkTimes() {
  static LinkTimes t;
  return t;
}

LinkCounts linkCounts() { return LinkCounts{liveLinks.load(), liveChannels.load(), openChannels.load()}; }

int serverChannelLimit(std::string_view version) {
  // Dropbear (2022.83 and later releases up to 2024.85) ends the whole
  // connection on a failed assertion when a command on one channel exits
  // while another channel is open but has not started its command yet:
  // every command on the connection dies with it. One command at a time per
  // connection never leaves such a window; the tablet module runs several
  // connections side by side instead. OpenSSH's MaxSessions is 10 unless
  // configured.
  if (version.find("dropbear") != std::string_view::npos) return 1;
  return 10;
}

namespace {
std::mutex releaseMu;
std::condition_variable_any releaseCv;
unsigned long releaseCount = 0;
}  // namespace

void noteChannelRelease() {
  {
    std::lock_guard lk(releaseMu);
    ++releaseCount;
  }
  releaseCv.notify_all();
}

unsigned long channelReleases() {
  std::lock_guard lk(releaseMu);
  return releaseCount;
}

bool waitChannelRelease(const Context& ctx, unsigned long seen, std::chrono::milliseconds limit) {
  std::unique_lock lk(releaseMu);
  return ctx.withTimeout(limit).waitUntil(releaseCv, lk, [&] { return releaseCount != seen; });
}

void finishChannel(ChannelState& c, std::optional<Error> err) {
  {
    std::lock_guard lk(c.m);
    if (!c.finished) {
      c.finished = true;
      if (err) c.error = std::move(err);
    }
    if (c.open == ChannelState::Open::pending) c.open = ChannelState::Open::failed;
    c.outEnd = true;
    c.inStopped = true;
  }
  c.cv.notify_all();
}

SshLink::SshLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SshLink::~SshLink() {
  close();
  if (impl_->io.joinable()) {
    if (impl_->io.get_id() == std::this_thread::get_id()) {
      impl_->io.detach();  // cannot happen: the I/O thread holds no owner of the link
    } else {
      impl_->io.join();
    }
  }
}

void SshLink::wake() {
  if (!impl_->wakePending.exchange(true)) impl_->waker.wake();
}

void SshLink::close() {
  {
    std::lock_guard lk(impl_->m);
    impl_->closing = true;
  }
  impl_->waker.wake();
}

bool SshLink::alive() const {
  std::lock_guard lk(impl_->m);
  return !impl_->dead && !impl_->closing;
}

std::string SshLink::deadReason() const {
  std::lock_guard lk(impl_->m);
  if (impl_->dead) return impl_->deadText;
  return impl_->closing ? "the connection was closed" : "";
}

int SshLink::channelLimit() const { return impl_->cap; }

int SshLink::users() const { return impl_->users.load(); }

void SshLink::Impl::takeSlot(ChannelState& c) {
  if (!c.holdsSlot) {
    c.holdsSlot = true;
    ++inFlight;
  }
}

void SshLink::Impl::releaseSlot(ChannelState& c) {
  if (c.holdsSlot) {
    c.holdsSlot = false;
    --inFlight;
    ++releases;
  }
}

bool SshLink::Impl::checkAlive(bool outBlocked) {
  const LinkTimes& t = linkTimes();
  auto now = LinkClock::now();
  if (received) {
    lastHeard = now;
    probeOut = false;
  }
  bool owed = opener || execer;
  if (!owed) {
    waitingSince = {};
  } else if (waitingSince == LinkClock::time_point{}) {
    waitingSince = now;
  }
  if (probeOut) {
    if (now - probeAt < t.deadAfter) return true;
    fail("no answer from the tablet to a keep-alive within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.deadAfter).count()) + " seconds");
    return false;
  }
  bool running = std::any_of(chans.begin(), chans.end(),
                             [](const auto& c) { return c->phase == ChannelState::Phase::running; });
  auto quietFor = now - std::max(lastHeard, waitingSince);
  bool want = (owed && quietFor >= t.probeAfter) || (running && now - lastHeard >= t.idleProbe);
  // Only a whole packet may go out here: a half-sent one would have to be
  // finished by this same call, which the channels' calls cannot do.
  if (!want || outBlocked || now - probeAt < kProbeGap || !platform::socketWritable(sock)) return true;
  int next = 0;
  int rc = libssh2_keepalive_send(session, &next);
  if (rc != 0) {
    fail("keep-alive: " + lastErrorText(session));
    return false;
  }
  if (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
    // Cannot happen with room on the socket; the connection could not go on.
    fail("keep-alive: the packet could not be sent whole");
    return false;
  }
  probeAt = now;
  probeOut = true;
  return true;
}

std::shared_ptr<SshChannel> SshLink::openChannel() {
  auto st = std::make_shared<ChannelState>();
  ++impl_->users;  // released by the handle's destructor
  bool gone;
  std::string why;
  {
    std::lock_guard lk(impl_->m);
    gone = impl_->dead || impl_->closing;
    why = impl_->dead ? impl_->deadText : "the connection was closed";
    if (!gone) impl_->fresh.push_back(st);
  }
  if (gone) {
    finishChannel(*st, Error::internal(why));
  } else {
    wake();
  }
  return std::make_shared<SshChannel>(shared_from_this(), st);
}

void SshLink::Impl::fail(const std::string& text) {
  std::lock_guard lk(m);
  if (!dead) {
    dead = true;
    deadText = text;
  }
}

void SshLink::Impl::loop() {
  lastHeard = LinkClock::now();
  for (;;) {
    // Drain first, then clear the flag, then look at the requests: a wake-up
    // that comes after the clearing writes a fresh signal.
    waker.drain();
    wakePending.store(false);
    {
      std::lock_guard lk(m);
      if (closing && !dead) {
        dead = true;
        deadText = "the connection was closed";
      }
      if (dead) break;
      for (auto& c : fresh) chans.push_back(std::move(c));
      fresh.clear();
    }
    bool progress = false, eagain = false;
    int dirs = 0;
    received = false;
    queueHeld = false;
    for (auto& c : chans) {
      progress |= service(*c, eagain, dirs);
      std::lock_guard lk(m);
      if (dead) break;
    }
    {
      std::lock_guard lk(m);
      if (dead) break;
    }
    std::erase_if(chans, [](const auto& c) { return c->phase == ChannelState::Phase::done; });
    bool outBlocked = sticky || (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    if (!checkAlive(outBlocked)) break;
    // Bytes read by one channel's call may hold packets for a channel served
    // earlier in the pass (libssh2 keeps them): serve everyone again first.
    if (progress || received) continue;
    // Nothing could move: sleep until the socket or another thread has news.
    // The time limit only guards against a lost wake-up.
    // A half-sent packet first needs room on the socket; reading waits for it
    // (polling for input then would spin, as nobody else may call).
    // The keep-alive's clock and queued retries need a shorter nap.
    bool timed = opener || execer || probeOut || std::any_of(chans.begin(), chans.end(), [](const auto& c) {
                   return c->phase == ChannelState::Phase::queued && c->retryAt != LinkClock::time_point{};
                 });
    platform::waitSocket(sock, eagain && !sticky, outBlocked, &waker, timed ? 100 : 1000);
    dryUntil = {};
  }
  teardown();
}

void SshLink::Impl::teardown() {
  std::string why;
  {
    std::lock_guard lk(m);
    why = deadText;
    for (auto& c : fresh) chans.push_back(std::move(c));
    fresh.clear();
  }
  for (auto& c : chans) finishChannel(*c, Error::internal(why));
  // Shut the socket first so that nothing below can wait on the network.
  platform::shutdownSocket(sock);
  for (auto& c : chans) {
    if (c->ch) {
      for (int i = 0; i < 10 && libssh2_channel_free(c->ch) == LIBSSH2_ERROR_EAGAIN; ++i) {
      }
      c->ch = nullptr;
      --openChannels;
    }
  }
  chans.clear();
  for (int i = 0; i < 10 && libssh2_session_free(session) == LIBSSH2_ERROR_EAGAIN; ++i) {
  }
  session = nullptr;
  platform::closeSocket(sock);
  sock = platform::badSocket;
}

// Moves one channel on as far as it goes without waiting. Returns true when
// something happened; sets eagain (and the directions) when a call would block.
bool SshLink::Impl::service(ChannelState& c, bool& eagain, int& dirs) {
  using Phase = ChannelState::Phase;
  bool progress = false;
  // A channel that owns a half-sent packet is the only one allowed to call.
  if (sticky && sticky != &c) return false;
  auto after = [&](int rc, int op) -> bool {  // true when the call would block
    if (rc != LIBSSH2_ERROR_EAGAIN) {
      if (sticky == &c && stickyOp == op) sticky = nullptr;
      return false;
    }
    eagain = true;
    int d = libssh2_session_block_directions(session);
    dirs |= d;
    if (d & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
      sticky = &c;
      stickyOp = op;
    } else if (sticky == &c && stickyOp == op) {
      sticky = nullptr;
    }
    return true;
  };
  auto fatal = [&](int rc, const std::string& what) {
    if (linkFatal(rc)) {
      fail(what + ": " + lastErrorText(session));
      return true;
    }
    return false;
  };
  bool cancel, execWanted;
  {
    std::lock_guard lk(c.m);
    cancel = c.cancel;
    execWanted = c.execWanted;
  }
  bool stickyHere = sticky == &c;
  // While this channel owns a half-sent packet only the call that sent it may run.
  auto mayCall = [&](int op) { return !sticky || (sticky == &c && stickyOp == op); };

  if (c.phase == Phase::queued) {
    if (cancel) {
      c.phase = Phase::done;
      return true;
    }
    // In order: a channel waits while one ahead of it opens, while the
    // server's limit is reached, or for its turn after a refusal.
    bool pausing =
        c.retryAt != LinkClock::time_point{} && c.releasesSeen == releases && LinkClock::now() < c.retryAt;
    if (queueHeld || opener || inFlight >= cap || pausing) {
      queueHeld = true;  // nobody behind it may pass
      return false;
    }
    opener = &c;
    takeSlot(c);
    c.phase = Phase::opening;
  }
  if (c.phase == Phase::opening) {
    // An open under way must finish even when cancelled: its state is the session's.
    LIBSSH2_CHANNEL* ch = libssh2_channel_open_ex(session, "session", 7, kReceiveWindow,
                                                  LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
    int rc = ch ? 0 : libssh2_session_last_errno(session);
    if (after(rc, opOpen)) return false;
    opener = nullptr;
    if (!ch) {
      if (fatal(rc, "open session")) return true;
      c.holdsSlot = false;  // not an end of one of ours: the queue does not move on
      --inFlight;
      std::string why = "open session: " + lastErrorText(session);
      if (rc == LIBSSH2_ERROR_CHANNEL_FAILURE && !cancel) {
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
          return true;
        }
      }
      finishChannel(c, Error::internal(why));
      c.phase = Phase::done;
      return true;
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
    progress = true;
  }
  // Requests under way (open, exec) are finished even when cancelled: their
  // answers would otherwise be taken for another channel's.
  if (cancel && !stickyHere && (c.phase == Phase::idle || c.phase == Phase::running))
    c.phase = Phase::closing;

  // One exec request at a time: libssh2 1.10 fails a channel that reads the
  // answer to another channel's request while waiting for its own.
  if (c.phase == Phase::idle && execWanted && (!execer || execer == &c)) {
    execer = &c;
    c.phase = Phase::execing;
  }
  if (c.phase == Phase::execing) {
    std::string cmd;
    {
      std::lock_guard lk(c.m);
      cmd = c.command;
    }
    int rc = libssh2_channel_process_startup(c.ch, "exec", 4, cmd.data(), static_cast<unsigned>(cmd.size()));
    if (after(rc, opExec)) return progress;
    execer = nullptr;
    if (rc != 0) {
      if (fatal(rc, "exec")) return true;
      finishChannel(c, Error::internal("exec: " + lastErrorText(session)));
      c.phase = Phase::closing;
    } else {
      c.phase = Phase::running;
    }
    progress = true;
  }
  if (c.phase == Phase::running) {
    // Input: one chunk at a time, kept in place until fully sent.
    while (mayCall(opWrite)) {
      if (c.woff >= c.wchunk.size()) {
        std::lock_guard lk(c.m);
        if (c.inStopped || c.in.empty()) break;
        c.wchunk = std::move(c.in.front());
        c.in.pop_front();
        c.inBytes -= c.wchunk.size();
        c.woff = 0;
        c.cv.notify_all();
      }
      auto n = libssh2_channel_write_ex(c.ch, 0, c.wchunk.data() + c.woff, c.wchunk.size() - c.woff);
      if (after(static_cast<int>(n < 0 ? n : 0), opWrite)) break;
      if (n < 0) {
        if (fatal(static_cast<int>(n), "write")) return true;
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
      c.woff += static_cast<std::size_t>(n);
      progress = true;
    }
    bool sendEof;
    {
      std::lock_guard lk(c.m);
      sendEof = !c.eofSent && c.inEnd && c.in.empty() && c.woff >= c.wchunk.size();
    }
    if (sendEof && mayCall(opEof)) {
      int rc = libssh2_channel_send_eof(c.ch);
      if (!after(rc, opEof)) {
        if (rc != 0 && fatal(rc, "end of input")) return true;
        c.eofSent = true;
        progress = true;
      }
    }
    // Output, while the reader keeps up.
    char buf[kReadChunk];
    while (mayCall(opRead)) {
      std::size_t room;
      {
        std::lock_guard lk(c.m);
        room = c.out.size() < kOutputQueueCap ? kOutputQueueCap - c.out.size() : 0;
      }
      if (room == 0) break;
      auto n = libssh2_channel_read_ex(c.ch, 0, buf, std::min(room, sizeof buf));
      if (after(static_cast<int>(n < 0 ? n : 0), opRead)) break;
      if (n < 0) {
        if (fatal(static_cast<int>(n), "read")) return true;
        c.remoteEof = true;
        break;
      }
      if (n == 0) {
        if (libssh2_channel_eof(c.ch)) {
          c.remoteEof = true;
        } else {
          eagain = true;  // libssh2 read packets of no data (window, requests): wait for more
        }
        break;
      }
      {
        std::lock_guard lk(c.m);
        c.out.append(buf, static_cast<std::size_t>(n));
      }
      c.cv.notify_all();
      progress = true;
    }
    if (!c.remoteEof && libssh2_channel_eof(c.ch)) c.remoteEof = true;
    if (c.remoteEof && mayCall(opWaitClosed)) {
      {
        std::lock_guard lk(c.m);
        c.outEnd = true;
      }
      c.cv.notify_all();
      // The command's status comes with the peer's close of the channel.
      int rc = libssh2_channel_wait_closed(c.ch);
      if (after(rc, opWaitClosed)) return progress;
      if (rc != 0 && fatal(rc, "close")) return true;
      ExitInfo ex;
      char* sig = nullptr;
      std::size_t siglen = 0;
      libssh2_channel_get_exit_signal(c.ch, &sig, &siglen, nullptr, nullptr, nullptr, nullptr);
      if (sig && siglen > 0) {
        ex.signal.assign(sig, siglen);
        ex.hasStatus = true;
      } else {
        ex.status = libssh2_channel_get_exit_status(c.ch);
        ex.hasStatus = rc == 0;
      }
      if (sig) libssh2_free(session, sig);
      {
        std::lock_guard lk(c.m);
        if (!c.finished) c.exit = ex;
      }
      finishChannel(c, std::nullopt);
      c.phase = Phase::freeing;
      progress = true;
    }
  }
  if (c.phase == Phase::closing && mayCall(opClose)) {
    int rc = libssh2_channel_close(c.ch);
    if (after(rc, opClose)) return progress;
    if (rc != 0 && fatal(rc, "close")) return true;
    finishChannel(c, Error::internal("the channel was closed"));
    c.phase = Phase::freeing;
    progress = true;
  }
  if (c.phase == Phase::freeing && mayCall(opFree)) {
    int rc = libssh2_channel_free(c.ch);
    if (after(rc, opFree)) return progress;
    if (rc != 0 && fatal(rc, "close")) return true;
    c.ch = nullptr;
    --openChannels;
    releaseSlot(c);
    c.phase = Phase::done;
    progress = true;
  }
  if (c.phase == Phase::idle && cancel) c.phase = Phase::closing;
  return progress;
}

}  // namespace iw::tablet
