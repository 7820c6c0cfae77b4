#pragma once
// A simulated tablet for tests: started by sim/start, stopped on every path
// (by the destructor, and by the simulator itself once this process ends).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/settings.h"

#ifndef IW_SOURCE_DIR
#error "IW_SOURCE_DIR must name the source folder"
#endif

namespace iw::test {

/// Runs a shell command; returns its exit status and fills out with its
/// standard output when given.
inline int shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = ::pclose(p);
  if (out) *out = std::move(text);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/// Quotes a value for the local shell.
inline std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

struct SimOptions {
  bool kbdOnly = false;            ///< keyboard-interactive login alone
  std::string password;            ///< empty: a random one
  std::vector<std::string> env{};  ///< KEY=VALUE variables of the tablet's own environment
  std::string server{};            ///< "openssh" or "dropbear"; empty: $INKWREN_SIM_SERVER, else openssh
  int maxSessions = 0;             ///< OpenSSH's MaxSessions; 0: the simulator's 100
};

/// The SSH server that simulated tablets run unless a test names one.
inline std::string defaultSimServer() {
  const char* s = std::getenv("INKWREN_SIM_SERVER");
  return s && *s ? s : "openssh";
}

/// One running simulated tablet.
class SimTablet {
 public:
  explicit SimTablet(SimOptions o = {}) {
    std::string cmd = std::string(IW_SOURCE_DIR) + "/sim/start --watch " + std::to_string(::getpid());
#ifdef IW_SIM_BUSYBOX
    // The BusyBox that CMake built, so that sim/start need not run
    // scripts/busybox.sh (and the compiler) to find it; sim/start checks the
    // build is complete before it uses it.
    cmd = "IW_SIM_BUSYBOX=" + q(IW_SIM_BUSYBOX) + " " + cmd;
#endif
    if (o.kbdOnly) cmd += " --kbd-only";
    server = o.server.empty() ? defaultSimServer() : o.server;
    cmd += " --server " + q(server);
    if (o.maxSessions > 0) cmd += " --max-sessions " + std::to_string(o.maxSessions);
    for (const auto& e : o.env) cmd += " --env " + q(e);
    if (!o.password.empty()) cmd += " --password " + q(o.password);
    std::string out;
    int rc = shell(cmd + " 2>&1", &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (line.starts_with("SIM_") && eq != std::string::npos)
        vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (rc != 0 || vars_["SIM_STATE"].empty()) {
      error = "sim/start failed (" + std::to_string(rc) + "): " + out;
      if (!vars_["SIM_STATE"].empty()) stop();
      return;
    }
    host = vars_["SIM_HOST"];
    port = std::stoi(vars_["SIM_PORT"]);
    addr = vars_["SIM_ADDR"];
    password = vars_["SIM_PASSWORD"];
    sysroot = vars_["SIM_SYSROOT"];
    home = vars_["SIM_HOME"];
    state = vars_["SIM_STATE"];
  }
  ~SimTablet() { stop(); }
  SimTablet(const SimTablet&) = delete;
  SimTablet& operator=(const SimTablet&) = delete;

  bool ok() const { return error.empty(); }

  /// Applies a fault or its undoing (sim/ctl); returns its exit status.
  int ctl(const std::string& fault, const std::string& arg = "") const {
    std::string cmd = std::string(IW_SOURCE_DIR) + "/sim/ctl " + q(state) + " " + q(fault);
    if (!arg.empty()) cmd += " " + q(arg);
    return shell(cmd + " >/dev/null 2>&1");
  }

  /// The same with several arguments (scenario controls such as "addon").
  template <class... More>
  int ctl(const std::string& fault, const std::string& arg, const std::string& arg2,
          const More&... more) const {
    std::string cmd =
        std::string(IW_SOURCE_DIR) + "/sim/ctl " + q(state) + " " + q(fault) + " " + q(arg) + " " + q(arg2);
    ((cmd += " " + q(std::string(more))), ...);
    return shell(cmd + " >/dev/null 2>&1");
  }

  /// What AppLoad would show after a reload (sim/ctl appload-menu), one line per app.
  std::set<std::string> apploadMenu() const {
    std::string out;
    shell(std::string(IW_SOURCE_DIR) + "/sim/ctl " + q(state) + " appload-menu 2>&1", &out);
    std::set<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
      auto end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (end > at) lines.insert(out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  /// Runs a command on the tablet with OpenSSH's own client; returns its exit status.
  int ssh(const std::string& command, std::string* out = nullptr) const {
    return shell(std::string(IW_SOURCE_DIR) + "/sim/ssh " + q(state) + " -- " + q(command) + " 2>/dev/null",
                 out);
  }

  /// Stops the tablet and everything it started (safe to call twice).
  void stop() {
    if (stopped_ || vars_["SIM_STATE"].empty()) return;
    stopped_ = true;
    shell(std::string(IW_SOURCE_DIR) + "/sim/stop " + q(vars_["SIM_STATE"]) + " >/dev/null 2>&1");
  }

  std::string error;  ///< why it did not start; empty when it runs
  std::string host, addr, password, sysroot, home, state;
  std::string server;  ///< "openssh" or "dropbear"
  int port = 0;

 private:
  std::map<std::string, std::string> vars_;
  bool stopped_ = false;
};

/// A test suite sharing one simulated tablet, started once for the suite.
/// Each test first checks that it started, then runs prepare(), which by
/// default undoes every fault.
class SharedSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new SimTablet(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ok()) << sim_->error;
    prepare();
  }
  virtual void prepare() { sim_->ctl("reset"); }

  inline static SimTablet* sim_ = nullptr;
};

}  // namespace iw::test
