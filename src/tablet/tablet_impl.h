#pragma once
// Internals shared by the tablet connection's files: theTablet's fields, and
// the pool of extra connections for servers that run one command per
// connection (link_pool.cc).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "tablet/tablet.h"

namespace iw::tablet {

inline constexpr std::chrono::seconds kTcpLimit{5};     ///< per attempt, for the TCP connection
inline constexpr std::chrono::seconds kLoginLimit{20};  ///< handshake and login of one attempt

/// An extra connection beside the first, and when a channel was last put on it.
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

/// The one connection of the program. Never destroyed: requests may still use
/// it while the program exits.
Tablet& theTablet();

/// Splits a normalised "host:port" or "[v6]:port"; false when it does not.
bool splitAddress(const std::string& addr, std::string& host, int& port);

/// Waits for a channel that was asked for to open; on failure closes it and
/// returns the error, "The tablet took too long to respond." when the
/// context ended first.
Result<Channel> waitOpened(const Channel& ch, const Context& ctx);

/// With mu held: when the first connection has ended but an extra one still
/// answers, that one becomes the first.
void promoteSpare(Tablet& t);

/// Closes the extra connections (the tablet changed or was reconnected).
void dropSpares();

/// A channel on a server that runs one command per connection: on a
/// connection that runs none, dialling another one beside the others when all
/// are busy, or waiting for one to become free. Fails without a friendly text
/// when the first connection is gone, so that the caller reconnects.
Result<Channel> openPooled(std::shared_ptr<SshLink> primary, const Context& ctx);

}  // namespace iw::tablet
