#pragma once
// The real program under test, started as a child process (in a private home
// with a recording stand-in for the browser opener, or listening on a free
// loopback port in a fresh configuration folder) and stopped on every path;
// asked over HTTP with its token, its streamed answers read line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_home.h"
#include "sim_fixture.h"

#ifndef IW_PROGRAM
#error "IW_PROGRAM must name the program under test"
#endif

extern char** environ;

namespace iw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// One run of a program binary.
class Program {
 public:
  /// Starts `binary` in a private home: HOME, XDG_CONFIG_HOME and PATH (the
  /// stand-in opener first), with `env` ("NAME=value"), are its whole
  /// environment. Its standard error is the log.
  Program(const Home& home, std::vector<std::string> args, std::vector<std::string> env = {},
          const char* binary = IW_PROGRAM)
      : log_(home.dir() / ("log-" + std::to_string(++count()) + ".txt")) {
    std::vector<std::string> envs = {"HOME=" + home.dir().string(),
                                     "XDG_CONFIG_HOME=" + (home.dir() / "config").string(),
                                     "PATH=" + (home.dir() / "bin").string() + ":/usr/bin:/bin"};
    for (auto& e : env) envs.push_back(e);
    std::vector<std::string> argv = {binary};
    for (auto& a : args) argv.push_back(a);
    spawn(argv, envs, false);
  }

  /// Starts the program with -no-browser on a free loopback port, with
  /// `token`, in a fresh configuration folder, with this process's
  /// environment and `env` over it (an empty value removes a variable); its
  /// standard output and error are the log. Waits up to `limit` until it
  /// listens: then ok() holds and port() is its port, else error says why.
  explicit Program(const std::map<std::string, std::string>& env = {},
                   std::chrono::milliseconds limit = 15s) {
    char tmpl[] = "/tmp/iw-program.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    configDir = (dir_ / "config").string();
    log_ = dir_ / "program.log";
    fs::create_directories(configDir);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["INKWREN_TOKEN"] = token;
    vars["XDG_CONFIG_HOME"] = configDir;
    for (const auto& [k, v] : env) {
      if (v.empty())
        vars.erase(k);
      else
        vars[k] = v;
    }
    configDir = vars["XDG_CONFIG_HOME"];
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    spawn({IW_PROGRAM, "-no-browser", "-addr", "127.0.0.1:0"}, envs, true);
    if (pid_ <= 0) {
      error = std::string("could not start ") + IW_PROGRAM;
      return;
    }
    if (address(limit)) {
      port();
    } else if (exited()) {
      error = "the program ended at start: " + log();
    } else {
      error = "the program did not start listening: " + log();
    }
  }

  ~Program() {
    stop();
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// Whether the program started listening (for the second constructor).
  bool ok() const { return error.empty(); }

  /// Everything the program has logged so far.
  std::string log() const { return slurp(log_); }

  /// What follows `marker` on its line of the log (its first line when
  /// `last` is false, else its latest), once that line appears whole.
  std::optional<std::string> logAfter(const std::string& marker, bool last, std::chrono::milliseconds limit) {
    std::string found;
    waitFor(
        [&] {
          auto text = log();
          auto at = last ? text.rfind(marker) : text.find(marker);
          if (at == std::string::npos) return exited().has_value();
          auto end = text.find('\n', at);
          if (end == std::string::npos) return false;
          found = text.substr(at + marker.size(), end - at - marker.size());
          return true;
        },
        limit);
    if (found.empty()) return std::nullopt;
    return found;
  }
  /// The page address from the "running at" log line, once it appears.
  std::optional<std::string> address(std::chrono::milliseconds limit = 15s) {
    return logAfter("is running at ", false, limit);
  }
  /// The address with a one-time launch code that the program last said to
  /// open (-no-browser, or no browser to open), once it appears.
  std::optional<std::string> launchUrl(std::chrono::milliseconds limit = 15s) {
    return logAfter("open this address in your browser: ", true, limit);
  }
  /// Trades the launch code for the page's session cookie, as the browser
  /// does (the code of `launch`, else of launchUrl()); the Cookie header
  /// that carries it (empty when none was given).
  std::string session(std::optional<std::string> launch = std::nullopt) {
    auto url = launch ? launch : launchUrl();
    if (!url) return {};
    auto path = url->substr(url->find('/', url->find("//") + 2));
    httplib::Client c("127.0.0.1", port());
    auto r = c.Get(path);
    if (!r || r->status != 303) return {};
    auto set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
  /// The port of that address (0 when there is none).
  int port() {
    if (port_ == 0) {
      auto a = address();
      if (!a) return 0;
      auto colon = a->rfind(':');
      port_ = std::atoi(a->c_str() + colon + 1);
    }
    return port_;
  }

  /// POSTs a JSON body to an API path with the token; the decoded answer,
  /// or {"transport error": …}.
  nlohmann::json call(const std::string& path, const nlohmann::json& body = nlohmann::json::object(),
                      int timeoutSeconds = 120) {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(timeoutSeconds, 0);
    auto r = c.Post(path.c_str(), httplib::Headers{{"X-Inkwren", token}}, body.dump(), "application/json");
    if (!r) return {{"transport error", httplib::to_string(r.error())}};
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded()) return {{"undecodable answer", r->body}, {"status", r->status}};
    return j;
  }

  /// Connects the program to a simulated tablet without remembering the
  /// password; whether that answered ok.
  bool connect(const SimTablet& sim) {
    auto a = call("/api/connect", {{"host", sim.addr}, {"password", sim.password}, {"remember", false}}, 60);
    return a.value("ok", false) == true;
  }

  /// The lines of a streamed answer, with its status and headers.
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
  Stream stream(const std::string& path, std::function<bool(const std::string&)> onLine = nullptr) {
    Stream s;
    std::string pending;
    httplib::Client cli("127.0.0.1", port());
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

  /// Asks the program to end (SIGTERM), and kills it when it has not within
  /// 5 s; safe to call twice.
  void stop() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGTERM);
    if (waitExit(5s)) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = -1;
  }

  /// Why the second constructor's program is not listening; empty when it is.
  std::string error;
  /// Its configuration folder (XDG_CONFIG_HOME).
  std::string configDir;
  std::string token = "0123456789abcdef0123456789abcdef";

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  void spawn(std::vector<std::string> argv, std::vector<std::string> envs, bool stdoutToLog) {
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdoutToLog) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stdoutToLog)
      posix_spawn_file_actions_adddup2(&fa, 2, 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }

  fs::path dir_;  // owned by the second constructor
  fs::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> status_;
};

/// A test with its own simulated tablet and the program connected to it; the
/// program's log is shown when the test fails.
class CareTest : public ::testing::Test {
 protected:
  /// Starts a tablet with these environment settings (and the server of o),
  /// with AppLoad installed and prepared when withAppLoad, then the program (at the tablet's system
  /// root, in a private home, with no display), connected to it.
  void launch(std::vector<std::string> env, bool withAppLoad = true, SimOptions o = {}) {
    o.env = std::move(env);
    sim = std::make_unique<SimTablet>(o);
    ASSERT_TRUE(sim->ok()) << sim->error;
    if (withAppLoad) {
      ASSERT_EQ(sim->ctl("appload"), 0);
    }
    program = std::make_unique<Program>(
        std::map<std::string, std::string>{
            {"INKWREN_SYSROOT", sim->sysroot}, {"HOME", home.dir().string()}, {"DISPLAY", ""}},
        10s);
    ASSERT_NE(program->port(), 0) << program->log();
    ASSERT_TRUE(program->connect(*sim)) << program->log();
  }
  void TearDown() override {
    if (HasFailure() && program) std::cerr << "program log:\n" << program->log();
    program.reset();
    sim.reset();
  }
  /// Whether the screen process runs with xovi loaded.
  bool appLoadRunning() const {
    std::string out;
    sim->ssh("p=$(pidof xochitl) && grep -q xovi /proc/${p%% *}/maps && echo on", &out);
    return out == "on\n";
  }

  Home home;
  std::unique_ptr<SimTablet> sim;
  std::unique_ptr<Program> program;
};

}  // namespace iw::test
