// The pool of connections for a server that runs one command per connection
// (the tablet's Dropbear): each command gets a connection of its own, beside
// the first one, and extra connections that stay unused are closed.
#include <fmt/core.h>

#include <algorithm>

#include "core/log.h"
#include "tablet/messages.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet_impl.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;

// At most this many connections in all, this many logging in at once
// (Dropbear refuses a sixth unauthenticated one from an address), a pause
// after a failed extra dial, and an unused extra one is closed after a while.
constexpr std::size_t kLinksMax = 12;
constexpr int kDialsAtOnce = 3;
constexpr auto kDialPause = 2s;
constexpr auto kSpareIdle = 30s;
constexpr auto kReleaseNap = 250ms;  // re-checks while waiting for a free connection

// One more connection to the first one's address, or none (logged) when it
// fails or shows another host key.
std::shared_ptr<SshLink> dialExtra(const Login& login, const SshLink& primary) {
  std::string h;
  int port = 0;
  std::expected<std::shared_ptr<SshLink>, DialFailure> got =
      std::unexpected(DialFailure{DialFailure::other, "invalid address"});
  if (splitAddress(login.addr, h, port))
    got = SshLink::dial(h, port, "root", login.password, kTcpLimit, kLoginLimit);
  if (!got) {
    logLine(fmt::format("another connection to {}: {}", login.addr, got.error().text));
    return nullptr;
  }
  if ((*got)->hostKey() != primary.hostKey()) {
    logLine(fmt::format("another connection to {} presented host key {}; not used", login.addr,
                        (*got)->hostKey()));
    (*got)->close();
    return nullptr;
  }
  return *got;
}

}  // namespace

// An extra connection that still answers takes the place of a first one that
// has ended (its command was ended by closing it, or it alone was cut), so
// that nothing redials and the commands on the others go on.
void promoteSpare(Tablet& t) {
  if (!t.client || t.client->alive()) return;
  auto it = std::find_if(t.spares.begin(), t.spares.end(), [](const Spare& s) { return s.link->alive(); });
  if (it == t.spares.end()) return;
  t.client = it->link;
  t.spares.erase(it);
}

void dropSpares() {
  std::vector<Spare> old;
  {
    std::lock_guard lk(theTablet().mu);
    old.swap(theTablet().spares);
  }
  for (auto& s : old) s.link->close();
}

Result<Channel> openPooled(std::shared_ptr<SshLink> primary, const Context& ctx) {
  auto& t = theTablet();
  for (;;) {
    auto seen = channelReleases();
    bool dial = false;
    std::shared_ptr<SshLink> chosen;
    Channel ch;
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
      auto opened = waitOpened(ch, ctx);
      if (opened || opened.error().friendly || chosen->alive()) return opened;
      continue;  // that connection is gone: another one, or the reconnect
    }
    if (dial) {
      std::shared_ptr<SshLink> extra = dialExtra(login, *primary);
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

}  // namespace iw::tablet
