// The connect routes, the saved login and the tablet status, used through
// HTTP against the real program and the simulated tablet, as the page does.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "program_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Compared for equality with a reply's error field, so a change to the program's wording has to be
// made here as well.
const std::string kNotConnected = "Not connected to the tablet.";
const std::string kNoSaved = "There is no saved password on this computer.";

// Asks only whether the variable is set; an empty value still counts as a keyring, and nothing
// here tries to reach the bus.
bool haveKeyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
// A macro because ASSERT_TRUE returns from the function it stands in: inside a helper it would
// leave only the helper and the test would run on. A missing keyring fails the test rather than
// skipping it.
#define NEEDS_KEYRING() \
  ASSERT_TRUE(haveKeyring()) << "these tests need a keyring: run them under tests/with-keyring.sh"

/// Fails when any file under the folder, or the log, holds the text.
void expectNowhere(const Program& p, const std::string& secret) {
  // A plain substring search, so the secret must not be empty: find("") matches at position 0 and
  // would report a leak in clean text.
  EXPECT_EQ(p.log().find(secret), std::string::npos) << "the log holds the password";
  for (const auto& e : fs::recursive_directory_iterator(p.configDir)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(slurp(e.path()).find(secret), std::string::npos) << e.path() << " holds the password";
    }
  }
}

// Each test starts its own Program against the one simulated tablet in sim_, so connections and
// saved logins don't carry over unless a test passes on a config folder, while changes made to the
// tablet through ctl() do. A test that alters the tablet has to put it back for the tests after
// it.
class ConnectRoutes : public SharedSimTest {
 protected:
  /// The program pointed at the simulated tablet's system root.
  static std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    // emplace leaves a key that is already there, so a value passed in by a test wins over these
    // defaults.
    more.emplace("INKWREN_SYSROOT", sim_->sysroot);
    more.emplace("INKWREN_CONNECT_WINDOW", "2s");
    return more;
  }
  static json login(const std::string& password, bool remember) {
    return {{"host", sim_->addr}, {"password", password}, {"remember", remember}};
  }
  // Must match the place the program writes to. A wrong path would let the checks that no file
  // exists pass unnoticed; RememberConnectSavedForget guards against that by requiring the file to
  // exist after a remembered login.
  static fs::path savedFile(const Program& p) {
    return fs::path(p.configDir) / "Inkwren Installer" / "saved.bin";
  }
  /// Runs sim/ctl with several arguments; returns its exit status.
  static int ctl(const std::vector<std::string>& args) {
    std::string cmd = std::string(IW_SOURCE_DIR) + "/sim/ctl " + q(sim_->state);
    for (const auto& a : args) cmd += " " + q(a);
    // The output is thrown away, so a failing step shows up only as a nonzero status.
    return shell(cmd + " >/dev/null 2>&1");
  }
};

TEST_F(ConnectRoutes, BeforeAnyConnect) {
  Program p(env());
  ASSERT_TRUE(p.ok()) << p.error;
  // Whole replies are compared here, so an extra field fails the test as surely as a wrong one.
  EXPECT_EQ(p.call("/api/status"), (json{{"ok", false}, {"error", kNotConnected}}));
  EXPECT_EQ(p.call("/api/saved"), (json{{"ok", true}, {"saved", false}}));
  EXPECT_EQ(p.call("/api/connect-saved"), (json{{"ok", false}, {"error", kNoSaved}}));
  // Forgetting succeeds even when nothing is saved.
  EXPECT_EQ(p.call("/api/forget"), (json{{"ok", true}}));
}

TEST_F(ConnectRoutes, WrongPasswordAnswersWithDetailAndSavesNothing) {
  NEEDS_KEYRING();
  Program p(env());
  ASSERT_TRUE(p.ok()) << p.error;
  // Asks to be remembered with a wrong password, to show that saving depends on a successful
  // login.
  auto a = p.call("/api/connect", login("not-" + sim_->password, true));
  EXPECT_EQ(a["ok"], false) << a;
  EXPECT_TRUE(a["error"].get<std::string>().starts_with("That password didn't work.")) << a;
  EXPECT_TRUE(a["detail"].get<std::string>().starts_with(sim_->addr + ": ")) << a;
  // Exactly ok, error and detail: a status or rememberError field beside them would make four.
  EXPECT_EQ(a.size(), 3u) << a;
  EXPECT_FALSE(fs::exists(savedFile(p)));
  EXPECT_EQ(p.call("/api/status")["error"], kNotConnected);
  expectNowhere(p, "not-" + sim_->password);
}

TEST_F(ConnectRoutes, RememberConnectSavedForget) {
  NEEDS_KEYRING();
  // Declared outside both blocks because the second run uses its configDir after the first has
  // been stopped.
  Program first(env());
  {
    Program& p = first;
    ASSERT_TRUE(p.ok()) << p.error;
    auto a = p.call("/api/connect", login(sim_->password, true));
    ASSERT_EQ(a["ok"], true) << a << p.log();
    EXPECT_EQ(a["status"]["machine"], "Ferrari") << a;
    EXPECT_FALSE(a.contains("rememberError")) << a;
    EXPECT_EQ(a.dump().find(sim_->password), std::string::npos);
    ASSERT_TRUE(fs::exists(savedFile(p)));
    struct stat st {};
    ASSERT_EQ(::stat(savedFile(p).c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, readable and
    // writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.call("/api/saved")["saved"], true);

    // A failed connect leaves the saved login as it was.
    EXPECT_EQ(p.call("/api/connect", login("wrong", false))["ok"], false);
    EXPECT_EQ(p.call("/api/saved")["saved"], true);
    expectNowhere(p, sim_->password);
    p.stop();
  }
  {
    // A later run of the program finds it and connects with it.
    Program p(env({{"XDG_CONFIG_HOME", first.configDir}}));
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.call("/api/saved")["saved"], true);
    auto a = p.call("/api/connect-saved");
    ASSERT_EQ(a["ok"], true) << a << p.log();
    EXPECT_EQ(a["status"]["os"], "3.22.0.5");
    EXPECT_EQ(a.dump().find(sim_->password), std::string::npos);
    EXPECT_EQ(p.call("/api/saved")["saved"], true);

    // Connecting without remember removes it.
    ASSERT_EQ(p.call("/api/connect", login(sim_->password, false))["ok"], true);
    EXPECT_FALSE(fs::exists(savedFile(p)));
    EXPECT_EQ(p.call("/api/saved")["saved"], false);
    EXPECT_EQ(p.call("/api/connect-saved")["error"], kNoSaved);

    // Forget removes it too.
    ASSERT_EQ(p.call("/api/connect", login(sim_->password, true))["ok"], true);
    EXPECT_EQ(p.call("/api/saved")["saved"], true);
    EXPECT_EQ(p.call("/api/forget"), (json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(savedFile(p)));
    EXPECT_EQ(p.call("/api/saved")["saved"], false);
    expectNowhere(p, sim_->password);
  }
}

TEST_F(ConnectRoutes, SavedFileThatDoesNotOpenCountsAsNone) {
  NEEDS_KEYRING();
  Program p(env());
  ASSERT_TRUE(p.ok()) << p.error;
  ASSERT_EQ(p.call("/api/connect", login(sim_->password, true))["ok"], true);
  // Real sealed bytes are kept so that a damaged copy can be made from them below.
  std::string sealed = slurp(savedFile(p));
  ASSERT_FALSE(sealed.empty());

  // Plain text, an empty file, and the real file with the byte at half its size overwritten, such
  // as byte 50 of 100. The last keeps its length, so size alone can't give it away.
  for (const std::string& bad : {std::string("not sealed at all"), std::string(),
                                 std::string(sealed).replace(sealed.size() / 2, 1, "\x01")}) {
    { std::ofstream(savedFile(p), std::ios::binary | std::ios::trunc) << bad; }
    // The braces above close the stream, so the bytes are written out before the program is asked.
    // The same program runs through all three cases, so its answer has to come from the file and
    // not from the login it remembered earlier. The size printed on failure tells the cases apart:
    // 17 is the plain text and 0 the empty file.
    EXPECT_EQ(p.call("/api/saved")["saved"], false) << bad.size();
    EXPECT_EQ(p.call("/api/connect-saved")["error"], kNoSaved);
    EXPECT_TRUE(fs::exists(savedFile(p)));  // left in place
  }
}

TEST_F(ConnectRoutes, WithoutAKeyringThePasswordIsNotSavedButTheConnectWorks) {
  // An empty bus address alone is not enough: D-Bus clients can also find a session bus through
  // XDG_RUNTIME_DIR or start one through the display, so those ways are closed too.
  Program p(env({{"DBUS_SESSION_BUS_ADDRESS", ""},
                 {"DISPLAY", ""},
                 {"WAYLAND_DISPLAY", ""},
                 {"XDG_RUNTIME_DIR", "/nonexistent"}}));
  ASSERT_TRUE(p.ok()) << p.error;
  auto a = p.call("/api/connect", login(sim_->password, true));
  EXPECT_EQ(a["ok"], true) << a << p.log();
  // The answer says why nothing was saved, in the words of the log line.
  ASSERT_TRUE(a.contains("rememberError")) << a;
  // The check above has to come first: a missing field would read as null, and converting null to
  // a string throws.
  const std::string why = a["rememberError"];
  EXPECT_NE(why.find("keyring: "), std::string::npos) << why;
  EXPECT_NE(p.log().find("could not save password: " + why), std::string::npos) << p.log();
  // It failed at once, not by waiting out the keyring's time limit.
  EXPECT_EQ(p.log().find("no answer within"), std::string::npos) << p.log();
  EXPECT_FALSE(fs::exists(savedFile(p)));
  EXPECT_EQ(p.call("/api/saved")["saved"], false);
  expectNowhere(p, sim_->password);
}

TEST_F(ConnectRoutes, AKeyringThatDoesNotAnswerDoesNotHoldTheConnect) {
  NEEDS_KEYRING();
  const char* kpid = std::getenv("IW_KEYRING_PID");
  ASSERT_TRUE(kpid) << "run under tests/with-keyring.sh";
  Program p(env());
  ASSERT_TRUE(p.ok()) << p.error;
  pid_t keyring = std::atoi(kpid);
  // A stopped process keeps its place on the bus but answers nothing, so the program meets silence
  // here instead of the immediate error of the test above.
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  // Wakes the keyring on every way out, including an ASSERT that returns early; otherwise it would
  // stay frozen for later tests. Being declared after the Program, it is destroyed first, so the
  // keyring runs again before the program is torn down.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{keyring};

  auto start = std::chrono::steady_clock::now();
  auto a = p.call("/api/connect", login(sim_->password, true));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a["ok"], true) << a << p.log();
  // value() turns a missing field into an empty string, which fails the search with a message
  // instead of throwing.
  EXPECT_NE(a.value("rememberError", "").find("no answer within"), std::string::npos) << a;
  // The keyring's own D-Bus time-out is 25 s; the program gives up well before.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_NE(p.log().find("could not save password: keyring: no answer within"), std::string::npos) << p.log();
  EXPECT_FALSE(fs::exists(savedFile(p)));
}

TEST_F(ConnectRoutes, StatusFollowsTheTablet) {
  Program p(env());
  ASSERT_TRUE(p.ok()) << p.error;
  ASSERT_EQ(p.call("/api/connect", login(sim_->password, false))["ok"], true) << p.log();

  const std::string changed = "The tablet's software changed from 3.22.0.5 to 3.23.0.1.";
  const std::string restore = "Files the last tablet update removed need restoring.";
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> steps;  // sim/ctl calls after "fresh"
    json expect;                                  // fields of the status record
  };
  const std::vector<Case> cases = {
      {"fresh",
       {},
       {{"machine", "Ferrari"},
        {"os", "3.22.0.5"},
        {"supported", true},
        {"appload", false},
        {"running", false},
        {"vellum", false},
        {"needsRepair", false},
        {"problems", json::array()},
        {"crashed", false},
        {"keep", ""},
        {"services", "4"}}},
      {"vellum", {{"vellum"}}, {{"vellum", true}, {"appload", false}, {"problems", json::array()}}},
      {"appload, normal screen",
       {{"appload"}},
       {{"appload", true}, {"running", false}, {"needsRepair", false}, {"problems", json::array()}}},
      {"appload running",
       {{"appload"}, {"screen", "xovi"}},
       {{"running", true}, {"problems", json::array()}}},
      {"software updated",
       {{"appload"}, {"software", "3.23.0.1"}},
       {{"os", "3.23.0.1"}, {"needsRepair", true}, {"problems", {changed}}}},
      {"kept on new software",
       {{"appload"}, {"software", "3.23.0.1"}, {"marker", "keep"}},
       {{"keep", "3.23.0.1"}, {"problems", {restore}}}},
      {"unfinished start and add-on check",
       {{"appload"}, {"marker", "trial"}, {"marker", "held"}},
       {{"crashed", true}, {"problems", {"A check of your add-ons didn't finish."}}}},
      {"interface built for older software",
       {{"appload"}, {"marker", "os", "3.21.0.0"}},
       {{"problems", {"The tablet's interface needs preparing for software 3.22.0.5."}}}},
      {"a service stopped",
       {{"service", "memfaultd", "inactive"}, {"service", "mdm-agent", "failed"}},
       {{"services", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind, since one tablet and one connection serve the whole
    // table.
    ASSERT_EQ(ctl({"fresh"}), 0);
    // Set outright because the expected values name this version, and earlier cases move the
    // tablet to 3.23.0.1.
    ASSERT_EQ(ctl({"software", "3.22.0.5"}), 0);
    for (const auto& s : c.steps) ASSERT_EQ(ctl(s), 0) << s.front();
    auto a = p.call("/api/status");
    ASSERT_EQ(a["ok"], true) << a;
    // A field absent from the reply reads as null and so fails against its expected value.
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(a["status"][k], v) << k << " in " << a;
    EXPECT_FALSE(a["status"]["disk"].get<std::string>().empty());
  }

  // A running AppLoad without a record of its prepared software gets one.
  ASSERT_EQ(ctl({"appload"}), 0);
  ASSERT_EQ(ctl({"screen", "xovi"}), 0);
  ASSERT_EQ(ctl({"marker", "os", "-"}), 0);
  // This call also writes the missing record, so it must come before the file is read below. A
  // missing record is not reported as a problem, unlike one naming older software.
  EXPECT_EQ(p.call("/api/status")["status"]["problems"], json::array());
  EXPECT_EQ(slurp(fs::path(sim_->home) / "xovi" / ".inkwren-os"), "3.22.0.5\n");
  // Missing core files show; the tablet is left fresh for the tests after.
  fs::remove(fs::path(sim_->home) / "xovi" / "stock");
  // The braces build an array holding one string; parentheses would make a bare string, which
  // never equals the problems list.
  EXPECT_EQ(p.call("/api/status")["status"]["problems"], json{"Some of AppLoad's files are missing."});
  ASSERT_EQ(ctl({"fresh"}), 0);
}

}  // namespace
}  // namespace iw::test
