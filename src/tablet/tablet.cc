// theTablet: the one connection of the program, with connect, get and session.
#include "tablet/tablet.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "tablet/linkstate.h"
#include "tablet/messages.h"
#include "tablet/newlogin.h"
#include "tablet/ssh_link.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;

constexpr auto kTcpLimit = 5s;     // per attempt, for the TCP connection
constexpr auto kLoginLimit = 20s;  // handshake and login of one attempt
constexpr auto kRetryPause = 2s;   // between attempts within the connect window

// Servers that run one command per connection (Dropbear) get more
// connections side by side: at most this many in all, this many logging in
// at once (Dropbear refuses a sixth unauthenticated one from an address), a
// pause after a failed extra dial, and an unused extra one is closed after a
// while.
constexpr std::size_t kLinksMax = 12;
constexpr int kDialsAtOnce = 3;
constexpr auto kDialPause = 2s;
constexpr auto kSpareIdle = 30s;
constexpr auto kReleaseNap = 250ms;  // re-checks while waiting for a free connection

struct Spare {
  std::shared_ptr<SshLink> link;
  std::chrono::steady_clock::time_point lastUsed;
};

struct Tablet {
  std::mutex mu;  ///< guards the fields below; never held during network work
  std::shared_ptr<SshLink> client;
  std::string addr;
  std::string password;
  std::vector<Spare> spares;  ///< extra connections beside client (one-command servers)
  int dialling = 0;           ///< extra connections being dialled
  std::chrono::steady_clock::time_point dialPauseUntil{};

  std::mutex reconnectMu;  ///< one reconnect at a time (held across its dialling, not mu)

  std::mutex detailMu;
  std::string lastDetail;
};

// Never destroyed: requests may still use it while the program exits.
Tablet& theTablet() {
  static Tablet* t = new Tablet;
  return *t;
}

void setDetail(std::string d) {
  std::lock_guard lk(theTablet().detailMu);
  theTablet().lastDetail = std::move(d);
}

// Splits a normalised "host:port" or "[v6]:port".
bool splitAddress(const std::string& addr, std::string& host, int& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string p = addr.substr(colon + 1);
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(p);
  return port > 0 && port < 65536;
}

// Waits for a session on one connection: queued while the tablet's server
// has as many open as it allows, failed only when the server refuses it or
// the connection ends (a keep-alive unanswered, or the socket closed).
Result<Session> openOn(const std::shared_ptr<SshLink>& link, const Context& ctx) {
  auto ch = link->openChannel();
  auto st = ch->waitOpen(ctx);
  if (st) return ch;
  ch->close();
  if (st.error().wasCancelled()) return fail(Error::user(msg::tooSlow));
  return fail(st.error());
}

// With the lock held: when the first connection has ended but an extra one
// still answers (its command was ended by closing it, or it alone was cut),
// that one becomes the first, so that nothing redials and the commands on
// the others go on.
void promoteSpare(Tablet& t) {
  if (!t.client || t.client->alive()) return;
  auto it = std::find_if(t.spares.begin(), t.spares.end(), [](const Spare& s) { return s.link->alive(); });
  if (it == t.spares.end()) return;
  t.client = it->link;
  t.spares.erase(it);
}

// Closes the extra connections (the tablet changed or was reconnected).
void dropSpares() {
  std::vector<Spare> old;
  {
    std::lock_guard lk(theTablet().mu);
    old.swap(theTablet().spares);
  }
  for (auto& s : old) s.link->close();
}

// A session on a server that runs one command per connection: on a
// connection that runs none, dialling another one beside the others when all
// are busy, or waiting for one to become free. Fails without a friendly text
// when the first connection is gone, so that the caller reconnects.
Result<Session> openPooled(std::shared_ptr<SshLink> primary, const Context& ctx) {
  auto& t = theTablet();
  for (;;) {
    auto seen = channelReleases();
    bool dial = false;
    std::shared_ptr<SshLink> chosen;
    Session ch;
    Login login;
    std::vector<std::shared_ptr<SshLink>> idle;
    {
      std::lock_guard lk(t.mu);
      if (t.client == primary) promoteSpare(t);
      if (t.client && t.client != primary) primary = t.client;  // reconnected or promoted meanwhile
      if (!primary->alive()) return fail(Error::internal(primary->deadReason()));
      auto now = std::chrono::steady_clock::now();
      std::erase_if(t.spares, [&](const Spare& s) {
        bool retire = !s.link->alive() || (s.link->users() == 0 && now - s.lastUsed > kSpareIdle);
        if (retire) idle.push_back(s.link);
        return retire;
      });
      if (primary->users() == 0) {
        chosen = primary;
      } else {
        for (auto& s : t.spares) {
          if (s.link->users() != 0) continue;
          s.lastUsed = now;
          chosen = s.link;
          break;
        }
      }
      // Taken under the lock: another caller sees this connection in use.
      if (chosen) {
        ch = chosen->openChannel();
      } else if (1 + t.spares.size() + t.dialling < kLinksMax && t.dialling < kDialsAtOnce &&
                 now >= t.dialPauseUntil) {
        ++t.dialling;
        dial = true;
        login = Login{t.addr, t.password};
      }
    }
    for (auto& l : idle) l->close();
    if (ch) {
      auto st = ch->waitOpen(ctx);
      if (st) return ch;
      ch->close();
      if (st.error().wasCancelled()) return fail(Error::user(msg::tooSlow));
      if (chosen->alive()) return fail(st.error());
      continue;  // that connection is gone: another one, or the reconnect
    }
    if (dial) {
      std::string h;
      int port = 0;
      std::expected<std::shared_ptr<SshLink>, DialFailure> got =
          std::unexpected(DialFailure{DialFailure::other, "invalid address"});
      if (splitAddress(login.addr, h, port))
        got = SshLink::dial(h, port, "root", login.password, kTcpLimit, kLoginLimit);
      std::shared_ptr<SshLink> extra;
      if (got && (*got)->hostKey() != primary->hostKey()) {
        logLine(fmt::format("another connection to {} presented host key {}; not used", login.addr,
                            (*got)->hostKey()));
        (*got)->close();
      } else if (got) {
        extra = *got;
      } else {
        logLine(fmt::format("another connection to {}: {}", login.addr, got.error().text));
      }
      std::lock_guard lk(t.mu);
      --t.dialling;
      if (extra && t.client == primary) {
        t.spares.push_back(Spare{extra, std::chrono::steady_clock::now()});
      } else {
        if (extra) extra->close();
        t.dialPauseUntil = std::chrono::steady_clock::now() + kDialPause;
      }
      continue;
    }
    if (!waitChannelRelease(ctx, seen, kReleaseNap) && ctx.done()) return fail(Error::user(msg::tooSlow));
  }
}

// A session on the given connection, in the way its server allows.
Result<Session> openAny(const std::shared_ptr<SshLink>& link, const Context& ctx) {
  return link->channelLimit() == 1 ? openPooled(link, ctx) : openOn(link, ctx);
}

// Waits d unless the context ends first; true when it did not.
bool pauseUnlessDone(const Context& ctx, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  ctx.withTimeout(d).waitUntil(cv, lk, [] { return false; });
  return !ctx.done();
}

// Makes a fresh connection the current one, closing the one it replaces.
void install(const std::string& addr, std::string password, std::shared_ptr<SshLink> link) {
  logLine(fmt::format("connected to {}; host key {}; cipher {}", addr, link->hostKey(), link->cipher()));
  std::shared_ptr<SshLink> old;
  {
    std::lock_guard lk(theTablet().mu);
    old = std::move(theTablet().client);
    theTablet().client = std::move(link);
    theTablet().addr = addr;
    theTablet().password = std::move(password);
  }
  if (old) old->close();
  dropSpares();
  noteLinkUp();
}

}  // namespace

std::string normalizeAddress(std::string_view input) {
  std::string h(text::trimmed(input));
  if (h.empty()) return "10.11.99.1:22";
  if (h.front() == '[') {
    if (h.find("]:") != std::string::npos) return h;  // [v6]:port
    if (h.back() == ']') return h + ":22";            // [v6]
    return h;
  }
  auto colons = std::count(h.begin(), h.end(), ':');
  if (colons == 0) return h + ":22";
  if (colons == 1) return h;  // host:port
  return "[" + h + "]:22";    // a bare IPv6 address
}

Status connect(std::string host, std::string password, const Context& ctx) {
  std::string addr = normalizeAddress(host);
  auto deadline = std::chrono::steady_clock::now() + settings().connectWindow;
  std::string h;
  int port = 0;
  std::expected<std::shared_ptr<SshLink>, DialFailure> got =
      std::unexpected(DialFailure{DialFailure::other, "invalid address"});
  if (splitAddress(addr, h, port)) {
    for (;;) {
      got = SshLink::dial(h, port, "root", password, kTcpLimit, kLoginLimit);
      if (got) break;
      if (got.error().kind == DialFailure::authRejected) break;  // a wrong password is not retried
      if (std::chrono::steady_clock::now() > deadline) break;
      if (!pauseUnlessDone(ctx, kRetryPause)) break;
    }
  }
  setDetail("");
  if (!got) {
    const DialFailure& f = got.error();
    setDetail(addr + ": " + f.text);
    logLine(fmt::format("connect {}: {}", addr, f.text));
    switch (f.kind) {
      case DialFailure::authRejected:
        return fail(Error::user(msg::wrongPassword));
      case DialFailure::refused:
        return fail(Error::user(msg::refused));
      default:
        return fail(Error::user(msg::notFound));
    }
  }
  install(addr, std::move(password), *got);
  return {};
}

bool redialOnce() {
  auto& t = theTablet();
  std::unique_lock rl(t.reconnectMu, std::try_to_lock);
  if (!rl.owns_lock()) return false;  // a session's own reconnect is under way
  Login l = currentLogin();
  std::string h;
  int port = 0;
  if (l.addr.empty() || !splitAddress(l.addr, h, port)) return false;
  if (auto cur = get(); cur && (*cur)->alive()) return true;
  auto got = SshLink::dial(h, port, "root", l.password, kTcpLimit, kLoginLimit);
  if (!got) return false;
  install(l.addr, std::move(l.password), *got);
  return true;
}

Login currentLogin() {
  std::lock_guard lk(theTablet().mu);
  return Login{theTablet().addr, theTablet().password};
}

std::string lastConnectDetail() {
  std::lock_guard lk(theTablet().detailMu);
  return theTablet().lastDetail;
}

Result<std::shared_ptr<SshLink>> get() {
  std::lock_guard lk(theTablet().mu);
  if (!theTablet().client) return fail(Error::user(msg::notConnected));
  promoteSpare(theTablet());
  return theTablet().client;
}

Result<Session> session(const Context& ctx) {
  auto link = get();
  if (!link) return fail(link.error());
  auto s = openAny(*link, ctx);
  if (s) return s;
  if (s.error().friendly) return s;  // the caller's time ran out
  if ((*link)->alive()) {
    // A slow or busy tablet is not a lost one: redialling would cut every
    // command running on this connection.
    logLine("session: " + s.error().text);
    return fail(Error::user(msg::sessionRefused));
  }
  logLine("session: " + s.error().text + " (" + (*link)->deadReason() + "); reconnecting");
  // Concurrent callers that found the same dead connection reconnect once:
  // the first dials, the others use what it made.
  std::lock_guard rl(theTablet().reconnectMu);
  auto cur = get();
  if (cur && *cur != *link && (*cur)->alive()) {
    s = openAny(*cur, ctx);
    if (s || s.error().friendly) return s;
  } else {
    Login l = currentLogin();
    if (!l.addr.empty() && connect(l.addr, l.password)) {
      if (auto again = get()) {
        s = openAny(*again, ctx);
        if (s || s.error().friendly) return s;
      }
    }
  }
  return fail(Error::linkLost(msg::lost));
}

Status checkNewLogin(const Context&) {
  constexpr std::string_view kFails =
      "New connections to the tablet stopped working after a package was installed. Restart the tablet, "
      "then connect again.";
  auto first = get();
  if (!first) return fail(first.error());
  const Login login = currentLogin();
  std::string h;
  int port = 0;
  if (!splitAddress(login.addr, h, port)) return fail(Error::user(std::string(kFails)));
  auto got = SshLink::dial(h, port, "root", login.password, kTcpLimit, kLoginLimit);
  if (!got) {
    logLine(fmt::format("a new connection to {}: {}", login.addr, got.error().text));
    return fail(Error::user(std::string(kFails)));
  }
  const bool same = (*got)->hostKey() == (*first)->hostKey();
  if (!same)
    logLine(fmt::format("a new connection to {} presented host key {}", login.addr, (*got)->hostKey()));
  (*got)->close();
  if (!same) return fail(Error::user(std::string(kFails)));
  return {};
}

bool linkAlive() {
  auto link = get();
  return link && (*link)->alive();
}

}  // namespace iw::tablet
