// The link monitor: one thread that, while someone watches, keeps the link
// state current. An idle connection is asked to open (and at once close) a
// session about once a second: a cut connection fails that at once, a silent
// one within the keep-alive's limit. A lost link is redialled once a second
// with the held login; after the connect window it counts as gone, and the
// redialling goes on until it answers again or nobody watches.
#include "tablet/linkstate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr auto kTick = 1s;         // between checks of an idle link, and between redials
constexpr auto kProbeLimit = 15s;  // one probe at most (the keep-alive ends it sooner)

struct Monitor {
  std::mutex mu;
  std::condition_variable_any cv;
  LinkReport report;
  int watchers = 0;
  bool running = false;
  bool kicked = false;  ///< a connect installed a connection: look again now
  clock::time_point lostAt{};
};

Monitor& monitor() {
  static Monitor* m = new Monitor;  // never destroyed: its thread may outlive main
  return *m;
}

// With the lock held: changes the state, counting comebacks.
void setState(Monitor& m, LinkState s, std::string addr) {
  if (m.report.state == s && m.report.addr == addr) return;
  if (s == LinkState::up && m.report.state != LinkState::up) ++m.report.ups;
  if (s != LinkState::up && s != LinkState::none && m.report.state == LinkState::up) m.lostAt = clock::now();
  if (m.report.state != s)
    logLine(std::string("link: ") + linkStateName(m.report.state) + " -> " + linkStateName(s));
  m.report.state = s;
  m.report.addr = std::move(addr);
  ++m.report.seq;
  m.cv.notify_all();
}

// Opens a session on an idle connection and closes it again: true when the
// tablet answered.
bool probe(const std::shared_ptr<SshLink>& link) {
  if (link->users() != 0) return link->alive();  // busy: its own keep-alive watches it
  auto ch = link->openChannel();
  auto st = ch->waitOpen(Context::background().withTimeout(kProbeLimit));
  ch->close();
  return st.has_value() || link->alive();
}

// One look at the link; sets the state.
void check(Monitor& m) {
  Login login = currentLogin();
  if (login.addr.empty()) {
    std::lock_guard lk(m.mu);
    setState(m, LinkState::none, "");
    return;
  }
  auto link = current();
  bool up = link && (*link)->alive() && probe(*link) && (*link)->alive();
  if (!up) {
    {
      std::lock_guard lk(m.mu);
      if (m.report.state == LinkState::up || m.report.state == LinkState::none) {
        m.lostAt = clock::now();
        setState(m, LinkState::reconnecting, login.addr);
      }
    }
    up = redialOnce();
  }
  std::lock_guard lk(m.mu);
  if (up) {
    setState(m, LinkState::up, currentLogin().addr);
  } else if (clock::now() - m.lostAt > settings().connectWindow) {
    setState(m, LinkState::down, login.addr);
  }
}

void loop() {
  auto& m = monitor();
  for (;;) {
    {
      std::unique_lock lk(m.mu);
      m.cv.wait(lk, [&] { return m.watchers > 0; });
      m.kicked = false;
    }
    check(m);
    std::unique_lock lk(m.mu);
    m.cv.wait_for(lk, kTick, [&] { return m.kicked; });
  }
}

}  // namespace

const char* linkStateName(LinkState s) {
  switch (s) {
    case LinkState::up:
      return "up";
    case LinkState::reconnecting:
      return "reconnecting";
    case LinkState::down:
      return "down";
    case LinkState::none:
      break;
  }
  return "none";
}

LinkReport linkReport() {
  auto& m = monitor();
  std::lock_guard lk(m.mu);
  return m.report;
}

std::optional<LinkReport> waitLinkChange(const Context& ctx, unsigned long seenSeq,
                                         std::chrono::milliseconds limit) {
  auto& m = monitor();
  std::unique_lock lk(m.mu);
  if (ctx.withTimeout(limit).waitUntil(m.cv, lk, [&] { return m.report.seq != seenSeq; })) return m.report;
  return std::nullopt;
}

bool waitLinkUp(const Context& ctx, std::chrono::milliseconds limit) {
  LinkWatch watch;
  auto& m = monitor();
  std::unique_lock lk(m.mu);
  return ctx.withTimeout(limit).waitUntil(m.cv, lk, [&] { return m.report.state == LinkState::up; });
}

LinkWatch::LinkWatch() {
  auto& m = monitor();
  std::lock_guard lk(m.mu);
  if (!m.running) {
    m.running = true;
    std::thread(loop).detach();
  }
  ++m.watchers;
  m.kicked = true;
  m.cv.notify_all();
}

LinkWatch::~LinkWatch() {
  auto& m = monitor();
  std::lock_guard lk(m.mu);
  --m.watchers;
}

void noteLinkUp() {
  auto& m = monitor();
  std::lock_guard lk(m.mu);
  setState(m, LinkState::up, currentLogin().addr);
  m.kicked = true;
  m.cv.notify_all();
}

}  // namespace iw::tablet
