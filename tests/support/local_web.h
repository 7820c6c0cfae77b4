#pragma once
// A web server on 127.0.0.1 for tests that download (plain HTTP, or HTTPS
// with a certificate made for the test); stopped on every path.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace iw::test {

class LocalWeb {
 public:
  /// Plain HTTP.
  LocalWeb() : server_(std::make_unique<httplib::Server>()) { start(); }
  /// HTTPS with the given certificate and key files.
  LocalWeb(const std::string& cert, const std::string& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
    start();
  }
  ~LocalWeb() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalWeb(const LocalWeb&) = delete;
  LocalWeb& operator=(const LocalWeb&) = delete;

  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" + path (https:// for the HTTPS server).
  std::string url(const std::string& path, bool https = false) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 2500 && !server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace iw::test
