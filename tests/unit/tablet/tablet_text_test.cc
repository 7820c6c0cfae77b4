// The tablet link's text rules and its state before any connect.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

// Inside single quotes the shell takes $( ), backticks, double quotes, backslashes and newlines
// literally, so the apostrophe is the one character needing work. It closes the quotes, adds an
// escaped apostrophe and opens them again: it's becomes 'it' then \' then 's'. Empty text must
// still give '', or the argument would vanish from the command line.
TEST(Shq, QuotesForTheShell) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"it's", "'it'\\''s'"}, {"", "''"},
      {"plain", "'plain'"},   {"$(rm -rf /) `x` \"q\" \\", "'$(rm -rf /) `x` \"q\" \\'"},
      {"''", "''\\'''\\'''"}, {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shq(c.in), c.out) << c.in;
}

// Restores the settings a test changes.
class ScriptRules : public ::testing::Test {
 protected:
  // settings() is shared by the whole process, so without this a folder or system root set in one
  // test would leak into the next, and DefaultsLeaveScriptsAlone would depend on the test order.
  void TearDown() override { settings() = saved_; }
  // Copied while the fixture is built, before the test body can change anything; gtest builds a
  // new fixture for each test.
  Settings saved_ = settings();
};

TEST_F(ScriptRules, DefaultsLeaveScriptsAlone) {
  const std::string s = "ls /home/root/xovi/extensions.d /home/root/.vellum/bin\n";
  EXPECT_EQ(tabletScript(s), s);
  EXPECT_EQ(withSysroot(s), s);
}

TEST_F(ScriptRules, FoldersMoveAndTheSystemRootIsPrefixed) {
  settings().xoviDir = "/opt/x";
  settings().vellumDir = "/opt/v";
  EXPECT_EQ(tabletScript("/home/root/xovi/extensions.d"), "/opt/x/extensions.d");
  // longer paths that begin with the folder move too; both folders, every time
  EXPECT_EQ(tabletScript("a /home/root/xovi-tripletap /home/root/.vellum/x /home/root/xovi"),
            "a /opt/x-tripletap /opt/v/x /opt/x");

  // The folders set above stay in force, so the tabletScript case below shows both effects at
  // once: the path moves to /opt/x and the two assignments come first.
  settings().sysroot = "/tmp/root";
  EXPECT_EQ(withSysroot("cat x\n"), "SYSROOT='/tmp/root'\nROOTFS='/tmp/root/rootfs'\ncat x\n");
  EXPECT_EQ(tabletScript("ls /home/root/xovi"), "SYSROOT='/tmp/root'\nROOTFS='/tmp/root/rootfs'\nls /opt/x");

  // ROOTFS is quoted as one whole path, so /rootfs ends up inside the last pair of quotes. An
  // empty script still gets both assignments.
  settings().sysroot = "/tmp/it's";  // quoted, not spliced
  EXPECT_EQ(withSysroot(""), "SYSROOT='/tmp/it'\\''s'\nROOTFS='/tmp/it'\\''s/rootfs'\n");
}

// Blank input gives the default address and a missing port becomes 22. A bare IPv6 address has to
// be bracketed before the port is added, since in fe80::1:22 the port would read as part of the
// address.
TEST(NormalizeAddress, AddsWhatIsMissing) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "10.11.99.1:22"},
      {"  \t ", "10.11.99.1:22"},
      {" 10.11.99.1 ", "10.11.99.1:22"},
      {"10.11.99.1:2222", "10.11.99.1:2222"},
      {"tablet.local", "tablet.local:22"},
      {"fe80::1", "[fe80::1]:22"},
      {"[fe80::1]:2200", "[fe80::1]:2200"},
      {"[fe80::1]", "[fe80::1]:22"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAddress(c.in), c.out) << "'" << c.in << "'";
}

// Holds only while no test in the same process has connected. run() has no session to use, so it
// reports the failure in its status and leaves the output empty.
TEST(Tablet, NothingWorksBeforeTheFirstConnect) {
  auto s = session();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().friendly);
  EXPECT_EQ(s.error().text, "Not connected to the tablet.");
  auto r = run(Context::background(), "true");
  EXPECT_EQ(r.output, "");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, "Not connected to the tablet.");
  EXPECT_EQ(currentLogin().addr, "");
}

}  // namespace
}  // namespace iw::tablet
