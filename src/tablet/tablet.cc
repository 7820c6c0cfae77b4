// theTablet: the one connection of the program, with connect, get and session.
#include "tablet/tablet.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "tablet/messages.h"
#include "tablet/ssh_link.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;

constexpr auto kTcpLimit = 5s;     // per attempt, for the TCP connection
constexpr auto kLoginLimit = 20s;  // handshake and login of one attempt
constexpr auto kRetryPause = 2s;   // between attempts within the connect window

struct Tablet {
  std::mutex mu;  ///< guards the three fields below; never held during network work
  std::shared_ptr<SshLink> client;
  std::string addr;
  std::string password;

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
  if (st.error().text.empty()) return fail(Error::user(msg::tooSlow));
  return fail(st.error());
}

}  // namespace

std::string normalizeAddress(std::string_view input) {
  auto b = input.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "10.11.99.1:22";
  auto e = input.find_last_not_of(" \t\r\n\v\f");
  std::string h(input.substr(b, e - b + 1));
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

Status connect(std::string host, std::string password) {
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
      std::this_thread::sleep_for(kRetryPause);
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
  logLine(fmt::format("connected to {}; host key {}; cipher {}", addr, (*got)->hostKey(), (*got)->cipher()));
  std::shared_ptr<SshLink> old;
  {
    std::lock_guard lk(theTablet().mu);
    old = std::move(theTablet().client);
    theTablet().client = *got;
    theTablet().addr = addr;
    theTablet().password = std::move(password);
  }
  if (old) old->close();
  return {};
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
  return theTablet().client;
}

Result<Session> session(const Context& ctx) {
  auto link = get();
  if (!link) return fail(link.error());
  auto s = openOn(*link, ctx);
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
    s = openOn(*cur, ctx);
    if (s || s.error().friendly) return s;
  } else {
    Login l = currentLogin();
    if (!l.addr.empty() && connect(l.addr, l.password)) {
      if (auto again = get()) {
        s = openOn(*again, ctx);
        if (s || s.error().friendly) return s;
      }
    }
  }
  return fail(Error::user(msg::lost));
}

bool linkAlive() {
  auto link = get();
  return link && (*link)->alive();
}

}  // namespace iw::tablet
