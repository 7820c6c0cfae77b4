#include "server/hub.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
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
// A worker with nothing to do for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(10);

void closeConnection(platform::Socket s) {
  platform::shutdownSocket(s);
  platform::closeSocket(s);
}

}  // namespace

// What the accepting thread shares with the workers. Workers hold it too, so
// it outlives the Hub for as long as a worker still runs.
struct Hub::Shared {
  Serve serve;
  Admit admit;
  platform::Waker waker;
  std::mutex mu;
  std::condition_variable work;  // jobs, or stopping
  std::condition_variable done;  // a worker ended or went idle with no work
  std::deque<Held> jobs;         // connections with a complete head
  std::vector<Held> back;        // kept-alive connections returned by workers
  std::size_t busy = 0;          // jobs queued or being served
  std::size_t workers = 0, idleWorkers = 0;
  bool stopping = false;

  void worker(std::shared_ptr<Shared> self) {
    std::unique_lock l(mu);
    for (;;) {
      if (jobs.empty()) {
        ++idleWorkers;
        bool woke = work.wait_for(l, kWorkerIdle, [&] { return !jobs.empty() || stopping; });
        --idleWorkers;
        if (jobs.empty()) {
          if (!woke || stopping) break;
          continue;
        }
      }
      Held h = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      bool keep = false;
      try {
        keep = serve(h);
      } catch (const std::exception& e) {
        logf("connection failed: {}", e.what());
      } catch (...) {
        logLine("connection failed");
      }
      l.lock();
      --busy;
      if (keep && !stopping) {
        back.push_back(std::move(h));
        waker.wake();
      } else {
        closeConnection(h.sock);
      }
      done.notify_all();
    }
    --workers;
    done.notify_all();
    (void)self;  // kept until here: the last worker may outlive the Hub
  }
};

Hub::Hub(platform::Socket listener, Serve serve, Admit admit, HubLimits limits)
    : listener_(listener), lim_(limits), sh_(std::make_shared<Shared>()) {
  sh_->serve = std::move(serve);
  sh_->admit = std::move(admit);
}

Hub::~Hub() { stop(); }

void Hub::stop() {
  {
    std::lock_guard l(sh_->mu);
    sh_->stopping = true;
  }
  sh_->work.notify_all();
  sh_->waker.wake();
}

std::size_t Hub::heldCount() {
  std::lock_guard l(sh_->mu);
  return parked_.size() + sh_->busy + sh_->back.size();
}

void Hub::dispatch(Held h) {
  bool spawn;
  {
    std::lock_guard l(sh_->mu);
    sh_->jobs.push_back(std::move(h));
    ++sh_->busy;
    spawn = sh_->idleWorkers < sh_->jobs.size();
    if (spawn) ++sh_->workers;
  }
  sh_->work.notify_one();
  if (!spawn) return;
  try {
    std::thread([sh = sh_] { sh->worker(sh); }).detach();
  } catch (const std::system_error& e) {
    // The job waits for a worker that ends its current request, or for the
    // next connection's attempt to make one.
    std::lock_guard l(sh_->mu);
    --sh_->workers;
    logf("no thread for a request: {}", e.what());
  }
}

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
  if (scan.state == HeadState::complete) return dispatch(std::move(h));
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
  if (scan.state == HeadState::complete) return dispatch(std::move(h));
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
    if (!sh_->admit(s)) {
      closeConnection(s);
      continue;
    }
    if (heldCount() >= lim_.maxConnections && !evictOne()) {
      closeConnection(s);  // every held connection is busy
      continue;
    }
    platform::setNoDelay(s);
    park(Held{s, {}, false}, true);
  }
}

void Hub::takeBack() {
  std::vector<Held> back;
  {
    std::lock_guard l(sh_->mu);
    back.swap(sh_->back);
  }
  for (auto& h : back) {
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
    {
      std::lock_guard l(sh_->mu);
      if (sh_->stopping) break;
    }
    takeBack();
    expire();
    auto now = Clock::now();
    auto wake = now + kTurn;
    for (const auto& p : parked_) wake = std::min(wake, p.deadline);
    const bool accepting = now >= acceptPausedUntil_;
    if (!accepting) wake = std::min(wake, acceptPausedUntil_);

    // The waker, every held connection, then the listener.
    entries.clear();
    entries.push_back({static_cast<platform::Socket>(sh_->waker.handle())});
    for (const auto& p : parked_) entries.push_back({p.held.sock, !p.out.empty()});
    if (accepting) entries.push_back({listener_});
    const std::size_t count = parked_.size();
    auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
    if (platform::pollSockets(entries, static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0) continue;

    if (entries[0].readable) sh_->waker.drain();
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
  std::unique_lock l(sh_->mu);
  sh_->work.notify_all();
  sh_->done.wait(l, [&] { return sh_->busy == 0 && sh_->workers == 0; });
  for (auto& h : sh_->back) closeConnection(h.sock);
  sh_->back.clear();
}

}  // namespace iw::server
