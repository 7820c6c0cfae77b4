#include "server/hub.h"

#include <algorithm>

#include "platform/listen.h"
#include "platform/platform.h"
#include "server/head.h"

namespace iw::server {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// New connections taken per turn of the loop, so that heads already waiting
// are read between bursts of new connections.
constexpr int kAcceptsPerTurn = 64;
// How long the loop sleeps at most, and how long accepting pauses when the
// process is out of descriptors and nothing can make room.
constexpr milliseconds kTurn{1000};
constexpr milliseconds kAcceptPause{100};
// A closing connection: time to let its answer leave, and input dropped.
constexpr milliseconds kLinger{2000};
constexpr std::size_t kLingerDrop = 256 * 1024;
// Bytes read from a waiting connection at a time.
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

Hub::Hub(platform::Socket listener, Serve serve, Admit admit, HubLimits limits)
    : listener_(listener), lim_(limits), admit_(std::move(admit)), workers_(std::move(serve)) {}

Hub::~Hub() { stop(); }

void Hub::stop() { workers_.stop(); }

std::size_t Hub::heldCount() { return parked_.size() + workers_.count(); }

void Hub::dispatch(Held h) { workers_.add(std::move(h)); }

void Hub::startClosing(Held h, std::string answer) {
  // The answer leaves as the client reads; what it still sends is read and
  // dropped meanwhile, so that closing does not reset the connection and
  // lose the answer.
  long n = platform::sendSome(h.sock, answer.data(), answer.size());
  if (n > 0) answer.erase(0, static_cast<std::size_t>(n));
  if (answer.empty()) platform::shutdownSend(h.sock);
  Parked p{std::move(h), Wait::closing, Clock::now(), Clock::now() + kLinger, std::move(answer), 0};
  p.held.in.clear();
  parked_.push_back(std::move(p));
}

void Hub::park(Held h, bool fresh) {
  auto now = Clock::now();
  auto scan = scanHead(h.in);
  if (scan.state == HeadState::complete) {
    h.head = scan.length;
    return dispatch(std::move(h));
  }
  if (scan.state != HeadState::incomplete) return startClosing(std::move(h), headLimitAnswer(scan.state));
  Parked p{std::move(h), Wait::head, now, now + lim_.headDeadline, {}, 0};
  if (!fresh && p.held.in.empty()) {
    p.wait = Wait::idle;
    p.deadline = now + (p.held.trusted ? lim_.idleTrusted : lim_.idleOther);
  }
  parked_.push_back(std::move(p));
}

Held Hub::unpark(std::size_t i) {
  Held h = std::move(parked_[i].held);
  if (i + 1 != parked_.size()) parked_[i] = std::move(parked_.back());
  parked_.pop_back();
  return h;
}

void Hub::closeParked(std::size_t i) { closeConnection(unpark(i).sock); }

void Hub::readParked(std::size_t i) {
  Parked& p = parked_[i];
  char buf[kReadChunk];
  long n = platform::recvSome(p.held.sock, buf, sizeof buf);
  if (n == 0 || (n < 0 && !platform::wouldBlock())) return closeParked(i);
  if (n < 0) return;
  if (p.wait == Wait::closing) {
    p.drained += static_cast<std::size_t>(n);
    if (p.drained > kLingerDrop) closeParked(i);
    return;
  }
  if (p.wait == Wait::idle) {  // a new request begins: its head has a deadline of its own
    p.wait = Wait::head;
    p.deadline = Clock::now() + lim_.headDeadline;
  }
  p.held.in.append(buf, static_cast<std::size_t>(n));
  auto scan = scanHead(p.held.in);
  if (scan.state == HeadState::incomplete) return;
  Held h = unpark(i);
  if (scan.state == HeadState::complete) {
    h.head = scan.length;
    return dispatch(std::move(h));
  }
  startClosing(std::move(h), headLimitAnswer(scan.state));
}

bool Hub::evictOne() {
  // Closing connections first, then those that never proved the token
  // (waiting for a head before idle ones), then trusted idle ones; the
  // oldest of a kind first.
  auto rank = [](const Parked& p) {
    if (p.wait == Wait::closing) return 0;
    if (!p.held.trusted) return p.wait == Wait::head ? 1 : 2;
    return p.wait == Wait::head ? 3 : 4;
  };
  if (parked_.empty()) return false;
  std::size_t best = 0;
  for (std::size_t i = 1; i < parked_.size(); ++i) {
    int a = rank(parked_[i]), b = rank(parked_[best]);
    if (a < b || (a == b && parked_[i].since < parked_[best].since)) best = i;
  }
  closeParked(best);
  return true;
}

void Hub::acceptSome() {
  for (int n = 0; n < kAcceptsPerTurn; ++n) {
    platform::AcceptError why;
    platform::Socket s = platform::acceptSocket(listener_, why);
    if (s == platform::badSocket) {
      if (why != platform::AcceptError::noDescriptors) return;
      if (evictOne()) continue;  // a descriptor freed: try again
      acceptPausedUntil_ = Clock::now() + kAcceptPause;
      return;
    }
    // Refused before a byte of it is read: another user's program.
    if (!admit_(s)) {
      closeConnection(s);
      continue;
    }
    if (heldCount() >= lim_.maxConnections && !evictOne()) {
      closeConnection(s);  // every held connection is busy
      continue;
    }
    platform::setNoDelay(s);
    park(Held{s, {}, 0, false}, true);
  }
}

void Hub::takeBack() {
  for (auto& h : workers_.takeBack()) {
    platform::setBlocking(h.sock, false);
    park(std::move(h), false);
  }
}

void Hub::expire() {
  auto now = Clock::now();
  for (std::size_t i = parked_.size(); i-- > 0;)
    if (parked_[i].deadline <= now) closeParked(i);
}

void Hub::run() {
  std::vector<platform::PollEntry> entries;
  for (;;) {
    if (workers_.stopped()) break;
    takeBack();
    expire();
    auto now = Clock::now();
    auto wake = now + kTurn;
    for (const auto& p : parked_) wake = std::min(wake, p.deadline);
    const bool accepting = now >= acceptPausedUntil_;
    if (!accepting) wake = std::min(wake, acceptPausedUntil_);

    // The waker, every held connection, then the listener.
    entries.clear();
    entries.push_back({workers_.wakeHandle()});
    for (const auto& p : parked_) entries.push_back({p.held.sock, !p.out.empty()});
    if (accepting) entries.push_back({listener_});
    const std::size_t count = parked_.size();
    auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
    if (platform::pollSockets(entries, static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0) continue;

    if (entries[0].readable) workers_.drainWake();
    // Heads that arrived first, then new connections. Going down keeps the
    // lower places as they were when a connection leaves its place.
    for (std::size_t at = count; at-- > 0;) {
      const auto& e = entries[at + 1];
      Parked& p = parked_[at];
      if (e.writable && !p.out.empty()) {
        long n = platform::sendSome(p.held.sock, p.out.data(), p.out.size());
        if (n > 0) p.out.erase(0, static_cast<std::size_t>(n));
        if (p.out.empty()) platform::shutdownSend(p.held.sock);
      }
      if (e.failed) {
        closeParked(at);
      } else if (e.readable) {
        readParked(at);
      }
    }
    if (accepting && entries.back().readable) acceptSome();
  }

  for (std::size_t i = parked_.size(); i-- > 0;) closeParked(i);
  workers_.join();
}

}  // namespace iw::server
