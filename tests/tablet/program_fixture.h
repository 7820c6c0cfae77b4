#pragma once
// Starts the real program as a child process in a private home folder, with
// a recording stand-in for the browser opener, and stops it on every path.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace iw::test::frame {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Polls `cond` every 50 ms until it holds or `limit` passes.
template <class F>
bool waitFor(F cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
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
    std::istringstream in(readText(dir_ / "opened.txt"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  fs::path dir_;
};

/// One run of a program binary.
class Program {
 public:
  Program(const Home& home, std::vector<std::string> args, std::vector<std::string> env = {},
          const char* binary = IW_PROGRAM)
      : log_(home.dir() / ("log-" + std::to_string(++count()) + ".txt")) {
    std::vector<std::string> envs = {"HOME=" + home.dir().string(),
                                     "XDG_CONFIG_HOME=" + (home.dir() / "config").string(),
                                     "PATH=" + (home.dir() / "bin").string() + ":/usr/bin:/bin"};
    for (auto& e : env) envs.push_back(e);
    std::vector<std::string> argv = {binary};
    for (auto& a : args) argv.push_back(a);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, binary, &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string log() const { return readText(log_); }

  /// The page address from the "running at" log line, once it appears.
  std::optional<std::string> address(std::chrono::milliseconds limit = 15s) {
    std::string found;
    waitFor(
        [&] {
          auto text = log();
          auto at = text.find("is running at ");
          if (at == std::string::npos) return exited().has_value();
          auto end = text.find('\n', at);
          if (end == std::string::npos) return false;
          found = text.substr(at + 14, end - at - 14);
          return true;
        },
        limit);
    if (found.empty()) return std::nullopt;
    return found;
  }
  /// The port of that address.
  int port() {
    auto a = address();
    if (!a) return 0;
    auto colon = a->rfind(':');
    return std::atoi(a->c_str() + colon + 1);
  }

  /// The exit status once the process has ended (-1 for a signal).
  std::optional<int> exited() {
    if (!status_ && pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return status_;
  }
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    waitFor([&] { return exited().has_value(); }, limit);
    return exited();
  }
  bool running() { return !exited().has_value(); }
  pid_t pid() const { return pid_; }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace iw::test::frame
