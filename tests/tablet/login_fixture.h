#pragma once
// The real program for tests: started with -no-browser on a free loopback
// port, its log (standard error) kept in a file, its configuration folder a
// fresh temporary one; stopped by process id on every path.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef IW_PROGRAM
#error "IW_PROGRAM must name the program under test"
#endif

extern char** environ;

namespace iw::test {

/// Differs from care_fixture.h's Program in taking extra environment variables.
class TestProgram {
 public:
  /// Starts the program with these environment variables added (an empty
  /// value removes the variable).
  explicit TestProgram(const std::map<std::string, std::string>& extraEnv = {}) {
    char tmpl[] = "/tmp/iw-program.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error = "mkdtemp failed";
      return;
    }
    dir = tmpl;
    configDir = dir + "/config";
    logPath = dir + "/program.log";
    std::filesystem::create_directories(configDir);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["INKWREN_TOKEN"] = token;
    env["XDG_CONFIG_HOME"] = configDir;
    for (const auto& [k, v] : extraEnv) {
      if (v.empty())
        env.erase(k);
      else
        env[k] = v;
    }
    configDir = env["XDG_CONFIG_HOME"];
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string prog = IW_PROGRAM;
    std::string a1 = "-no-browser", a2 = "-addr", a3 = "127.0.0.1:0";
    char* argv[] = {prog.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      error = "could not start " + prog;
      return;
    }
    static const std::regex running("running at http://127\\.0\\.0\\.1:([0-9]+)/");
    for (int i = 0; i < 300 && port == 0; ++i) {
      std::smatch m;
      std::string text = log();
      if (std::regex_search(text, m, running))
        port = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (port == 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        error = "the program ended at start: " + text;
        return;
      }
    }
    if (port == 0) error = "the program did not start listening: " + log();
  }

  ~TestProgram() {
    stop();
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  bool ok() const { return error.empty(); }

  /// POSTs a JSON body to an API path with the token; the decoded answer,
  /// or {"transport error": …}.
  nlohmann::json call(const std::string& path, const nlohmann::json& body = nlohmann::json::object(),
                      int timeoutSeconds = 120) const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(timeoutSeconds, 0);
    auto r = c.Post(path.c_str(), httplib::Headers{{"X-Inkwren", token}}, body.dump(), "application/json");
    if (!r) return {{"transport error", httplib::to_string(r.error())}};
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded()) return {{"undecodable answer", r->body}, {"status", r->status}};
    return j;
  }

  /// Everything the program has logged so far.
  std::string log() const {
    std::ifstream f(logPath);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  /// Stops the program by process id (safe to call twice).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string error;
  std::string dir, configDir, logPath;
  std::string token = "0123456789abcdef0123456789abcdef";
  int port = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace iw::test
