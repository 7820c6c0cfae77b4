// The I/O thread of an SSH connection: it alone calls libssh2 for the
// connection, with non-blocking calls, serving every channel in turn (the
// phase handlers are in ssh_phases.cc) and sleeping on the socket and a
// wake-up signal when nothing can move.
#include <algorithm>

#include "tablet/ssh_link_impl.h"

namespace iw::tablet {
namespace {

// Keep-alives go out at most this often. libssh2 sends none until time()'s
// whole-second count is two past the last one's (which may be just over a
// second later); three seconds apart, every keep-alive we ask for is sent.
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
  // libssh2_keepalive_send takes LIBSSH2_ERROR_EAGAIN for success: while a
  // channel's packet is half-sent, libssh2 refuses the keep-alive's (see
  // PacketTurn) and it counts one sent that never went out; its own packet,
  // built on its stack, left half-sent would hold up every channel's call.
  // So a keep-alive goes out only with no packet pending and room for it.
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
    bool progress = false;
    packet.newPass();
    received = false;
    queueHeld = false;
    for (auto& c : chans) {
      progress |= service(*c);
      std::lock_guard lk(m);
      if (dead) break;
    }
    {
      std::lock_guard lk(m);
      if (dead) break;
    }
    std::erase_if(chans, [](const auto& c) { return c->phase == ChannelState::Phase::done; });
    bool outBlocked = packet.owner() || (packet.directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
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
    platform::waitSocket(sock, packet.wouldBlock && !packet.owner(), outBlocked, &waker, timed ? 100 : 1000);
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
  // Shut the socket first: the frees below then fail their sends at once.
  // They are tried a few times only: behind a half-sent packet every send
  // answers LIBSSH2_ERROR_EAGAIN for ever (see PacketTurn).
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

}  // namespace iw::tablet
