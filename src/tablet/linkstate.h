#pragma once
// The state of the link to the tablet as the program knows it: up,
// reconnecting, or gone. While someone watches (an open page, a job waiting
// for the tablet), a monitor checks an idle link about once a second and
// redials a lost one with the login it holds, so that a change is known
// within a couple of seconds without the page asking the tablet.
#include <chrono>
#include <optional>
#include <string>

#include "core/context.h"

namespace iw::tablet {

enum class LinkState {
  none,          ///< no login yet: nothing to reconnect to
  up,            ///< the connection answers
  reconnecting,  ///< lost; redialling within the connect window
  down,          ///< lost for longer than the connect window; still redialling
};

/// "none", "up", "reconnecting", "down": the words of the event stream.
const char* linkStateName(LinkState s);

struct LinkReport {
  LinkState state = LinkState::none;
  std::string addr;       ///< the held address ("host:port"), empty before a login
  unsigned long seq = 0;  ///< changes with every change of this report
  unsigned long ups = 0;  ///< how many times the link has come up (a new one means: read again)
};

/// The current report.
LinkReport linkReport();

/// Waits until the report differs from `seenSeq`, the context ends or `limit`
/// passes; the report then, or none when nothing changed.
std::optional<LinkReport> waitLinkChange(const Context& ctx, unsigned long seenSeq,
                                         std::chrono::milliseconds limit);

/// Waits until the link is up, the context ends or `limit` passes (watching
/// meanwhile); true when it is up.
bool waitLinkUp(const Context& ctx, std::chrono::milliseconds limit);

/// While one of these lives, the monitor watches the link.
class LinkWatch {
 public:
  LinkWatch();
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
};

/// Tells the monitor that a connect installed a new connection.
void noteLinkUp();

}  // namespace iw::tablet
