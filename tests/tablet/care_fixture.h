#pragma once
// The real program under test, started against a simulated tablet, and a
// reader of its streamed answers line by line.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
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

#include "sim_fixture.h"

#ifndef IW_PROGRAM
#error "IW_PROGRAM must name the program under test"
#endif

namespace iw::test {

/// The program, started with -no-browser on a free loopback port; stopped
/// (by process id) when this value ends.
class CareProgram {
 public:
  explicit CareProgram(const std::string& sysroot) {
    dir_ = std::filesystem::temp_directory_path() /
           ("iw-program-" + std::to_string(::getpid()) + "-" + std::to_string(++count()));
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "program.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("INKWREN_TOKEN", token.c_str(), 1);
      ::setenv("INKWREN_SYSROOT", sysroot.c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      ::unsetenv("DISPLAY");
      std::FILE* f = std::freopen(log_.c_str(), "w", stderr);
      (void)f;
      ::execl(IW_PROGRAM, IW_PROGRAM, "-no-browser", "-addr", "127.0.0.1:0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The program logs its page address once it listens.
    for (int i = 0; i < 200 && port == 0; ++i) {
      std::ifstream in(log_);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto at = text.find("running at http://127.0.0.1:");
      if (at != std::string::npos)
        port = std::atoi(text.c_str() + at + std::string("running at http://127.0.0.1:").size());
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~CareProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CareProgram(const CareProgram&) = delete;
  CareProgram& operator=(const CareProgram&) = delete;

  /// The program's log so far.
  std::string log() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  /// POSTs a JSON body to a route and returns the answer's body.
  std::string call(const std::string& path, const std::string& body) const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    auto res = cli.Post(path.c_str(), {{"X-Inkwren", token}}, body, "application/json");
    return res ? res->body : std::string("no answer: ") + httplib::to_string(res.error());
  }

  /// Connects the program to a simulated tablet; true on {"ok":true...}.
  bool connect(const SimTablet& sim) const {
    auto body = call("/api/connect", "{\"host\":\"" + sim.addr + "\",\"password\":\"" + sim.password +
                                         "\",\"remember\":false}");
    return body.find("\"ok\":true") != std::string::npos;
  }

  struct Stream {
    int status = 0;
    std::string contentType, nosniff;
    std::vector<std::string> lines;
    /// Whether a line equal to text was read.
    bool has(const std::string& text) const {
      return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    /// Whether a line beginning with prefix was read.
    bool hasPrefix(const std::string& prefix) const {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
    }
    /// Position of the first line equal to text, or -1.
    int indexOf(const std::string& text) const {
      auto it = std::find(lines.begin(), lines.end(), text);
      return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    }
    std::string text() const {
      std::string t;
      for (const auto& l : lines) t += l + "\n";
      return t;
    }
  };

  /// Reads a stream route line by line; onLine returning false leaves the
  /// page (closes the connection).
  Stream stream(const std::string& path, std::function<bool(const std::string&)> onLine = nullptr) const {
    Stream s;
    std::string pending;
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(1200, 0);
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = {{"X-Inkwren", token}};
    req.body = "{}";
    req.set_header("Content-Type", "application/json");
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      pending.append(data, n);
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        s.lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        if (onLine && !onLine(s.lines.back())) return false;
      }
      return true;
    };
    httplib::Response res;
    httplib::Error err;
    cli.send(req, res, err);
    s.status = res.status;
    s.contentType = res.get_header_value("Content-Type");
    s.nosniff = res.get_header_value("X-Content-Type-Options");
    return s;
  }

  std::string token = "0123456789abcdef0123456789abcdef";
  int port = 0;

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::string log_;
  pid_t pid_ = -1;
};

/// Polls cond every 100 ms for up to limit; true when it held.
inline bool eventually(std::function<bool()> cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

/// The content of a file, or empty.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace iw::test
