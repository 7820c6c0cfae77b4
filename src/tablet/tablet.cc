// theTablet: the one connection of the program, with connect, current and session.
#include "tablet/tablet.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "tablet/linkstate.h"
#include "tablet/messages.h"
#include "tablet/newlogin.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet_impl.h"

namespace iw::tablet {

Tablet& theTablet() {
  static Tablet* t = new Tablet;
  return *t;
}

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

Result<Channel> waitOpened(const Channel& ch, const Context& ctx) {
  auto st = ch->waitOpen(ctx);
  if (st) return ch;
  ch->close();
  if (st.error().wasCancelled()) return fail(Error::user(msg::tooSlow));
  return fail(st.error());
}

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 2s;  // between attempts within the connect window

void setDetail(std::string d) {
  std::lock_guard lk(theTablet().detailMu);
  theTablet().lastDetail = std::move(d);
}

// Waits for a channel on one connection: queued while the tablet's server
// has as many open as it allows, failed only when the server refuses it or
// the connection ends (a keep-alive unanswered, or the socket closed).
Result<Channel> openOn(const std::shared_ptr<SshLink>& link, const Context& ctx) {
  return waitOpened(link->openChannel(), ctx);
}

// A channel on the given connection, in the way its server allows.
Result<Channel> openAny(const std::shared_ptr<SshLink>& link, const Context& ctx) {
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
// A redial (`over` set: the lost connection it stands in for, or null when
// there was none) gives way when another connection took that place while it
// dialled, such as a connect from the page: replacing that one would cut off
// the commands it is running. False when it gave way.
bool install(const std::string& addr, std::string password, std::shared_ptr<SshLink> link,
             const std::shared_ptr<SshLink>* over = nullptr) {
  std::shared_ptr<SshLink> old;
  {
    std::lock_guard lk(theTablet().mu);
    auto& t = theTablet();
    if (over && t.client != *over && t.client && t.client->alive()) {
      old = std::move(link);
    } else {
      old = std::exchange(t.client, std::move(link));
      t.addr = addr;
      t.password = std::move(password);
      link = t.client;
    }
  }
  if (!link) {
    logLine("a redial finished after another connection took its place; it is closed");
    if (old) old->close();
    return false;
  }
  logLine(fmt::format("connected to {}; host key {}; cipher {}", addr, link->hostKey(), link->cipher()));
  if (old) old->close();
  dropSpares();
  noteLinkUp();
  return true;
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

namespace {

// connect; `over` as for install.
Status dialAndInstall(std::string host, std::string password, const Context& ctx,
                      const std::shared_ptr<SshLink>* over) {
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
  install(addr, std::move(password), *got, over);
  return {};
}

}  // namespace

Status connect(std::string host, std::string password, const Context& ctx) {
  return dialAndInstall(std::move(host), std::move(password), ctx, nullptr);
}

bool redialOnce() {
  auto& t = theTablet();
  std::unique_lock rl(t.reconnectMu, std::try_to_lock);
  if (!rl.owns_lock()) return false;  // session() is reconnecting by itself
  Login l = currentLogin();
  std::string h;
  int port = 0;
  if (l.addr.empty() || !splitAddress(l.addr, h, port)) return false;
  std::shared_ptr<SshLink> lost;
  if (auto cur = current(); cur) {
    if ((*cur)->alive()) return true;
    lost = *cur;
  }
  auto got = SshLink::dial(h, port, "root", l.password, kTcpLimit, kLoginLimit);
  if (!got) return false;
  install(l.addr, std::move(l.password), *got, &lost);
  return true;  // ours or the one that took its place
}

Login currentLogin() {
  std::lock_guard lk(theTablet().mu);
  return Login{theTablet().addr, theTablet().password};
}

std::string lastConnectDetail() {
  std::lock_guard lk(theTablet().detailMu);
  return theTablet().lastDetail;
}

Result<std::shared_ptr<SshLink>> current() {
  std::lock_guard lk(theTablet().mu);
  if (!theTablet().client) return fail(Error::user(msg::notConnected));
  promoteSpare(theTablet());
  return theTablet().client;
}

Result<Channel> session(const Context& ctx) {
  auto link = current();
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
  auto cur = current();
  if (cur && *cur != *link && (*cur)->alive()) {
    s = openAny(*cur, ctx);
    if (s || s.error().friendly) return s;
  } else {
    Login l = currentLogin();
    if (!l.addr.empty() && dialAndInstall(l.addr, l.password, Context::background(), &*link)) {
      if (auto again = current()) {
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
  auto first = current();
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
  auto link = current();
  return link && (*link)->alive();
}

}  // namespace iw::tablet
