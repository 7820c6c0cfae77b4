#pragma once
// What the program's tests share before the program itself: waiting for a
// condition, free loopback ports, and a private home with a recording
// stand-in for the browser opener.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace iw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The content of a file, or empty.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Polls `cond` every 50 ms until it holds or `limit` passes; whether it held.
template <class F>
bool waitFor(F cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

/// waitFor with a default of a minute.
inline bool eventually(std::function<bool()> cond, std::chrono::seconds limit = 60s) {
  return waitFor(cond, limit);
}

/// A loopback port that nothing listens on (bound once, then released).
inline int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

/// A private home: HOME, XDG_CONFIG_HOME, and a bin/xdg-open that appends
/// each address it is given to opened.txt.
class Home {
 public:
  /// `openerStatus`: the exit status of the stand-in opener.
  explicit Home(int openerStatus = 0) {
    char tmpl[] = "/tmp/iw-home-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (dir_ / "opened.txt").string() << "\"\nexit "
        << openerStatus << "\n";
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path instanceFile() const { return dir_ / "config/Inkwren Installer/running-at.txt"; }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(dir_ / "opened.txt"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  fs::path dir_;
};

}  // namespace iw::test
