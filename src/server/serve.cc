#include "server/serve.h"

#include <atomic>

#include "core/log.h"
#include "platform/listen.h"
#include "platform/platform.h"
#include "server/transport.h"

namespace iw::server {
namespace {

// Connections the system keeps waiting to be accepted: a browser opens six
// at once, and a burst of many more is accepted without a wait.
constexpr int kBacklog = 1024;

// Whether a connection comes from this program's user. Refusals are logged
// once: another user could fill the log otherwise.
bool admitPeer(platform::Socket s) {
  static std::atomic<bool> told{false};
  auto same = platform::peerIsSameUser(s);
  if (same && *same) return true;
  if (!told.exchange(true))
    logLine(same ? "refused a connection from another user's program (later ones are not logged)"
                 : "refused a connection whose user could not be found out (later ones are not logged)");
  return false;
}

}  // namespace

HttpServer::HttpServer(Router router, HubLimits limits)
    : transport_(std::make_unique<Transport>(std::move(router), limits)), limits_(limits) {}

HttpServer::~HttpServer() {
  hub_.reset();
  transport_->markServing(false, INVALID_SOCKET);
  if (listener_ != platform::badSocket) platform::closeSocket(listener_);
}

Status HttpServer::listen(const std::string& addr) {
  std::string host;
  int port = 0;
  if (!splitHostPort(addr, host, port)) return fail(Error::internal("listen tcp " + addr + ": bad address"));
  if (!isLoopbackHost(host))
    return fail(Error::internal("listen tcp " + addr + ": not a loopback address (use 127.0.0.1)"));
  auto sock = platform::listenTcp(host, port, kBacklog);
  if (!sock) return fail(Error::internal("listen tcp " + addr + ": " + sock.error()));
  listener_ = *sock;
  std::string ip;
  int actual = 0;
  platform::socketAddress(listener_, false, ip, actual);
  port_ = actual;
  transport_->setPort(actual);
  transport_->markServing(true, static_cast<socket_t>(listener_));
  auto& t = *transport_;
  hub_ = std::make_unique<Hub>(
      listener_, [&t](Held& h) { return t.serveHeld(h); }, admitPeer, limits_);
  return {};
}

std::string HttpServer::address() const {
  std::string ip;
  int port = 0;
  platform::socketAddress(listener_, false, ip, port);
  if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(port);
}

int HttpServer::port() const { return port_; }

Status HttpServer::serve() {
  if (!hub_) return fail(Error::internal("serving stopped: not listening"));
  hub_->run();
  return {};
}

void HttpServer::stop() {
  transport_->stopServing();
  transport_->markServing(false, INVALID_SOCKET);  // streamed answers stop writing
  if (hub_) hub_->stop();
}

OfflineServer::OfflineServer(Router router, int port)
    : transport_(std::make_unique<Transport>(std::move(router), HubLimits{})) {
  transport_->setPort(port);
  transport_->markServing(true, 0);  // never closed: the offline server has no socket
}

OfflineServer::~OfflineServer() = default;

std::string OfflineServer::answer(std::string_view input) { return transport_->answerOffline(input); }

}  // namespace iw::server
