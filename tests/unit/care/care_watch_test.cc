// The watch of a detached start, against a scripted tablet link and short
// waits.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "care/detachstart.h"

namespace iw::care {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Remarks of the watch arrive through the same callback as relayed log lines, so the outage tests
// expect this text among them, letter for letter.
const std::string kDropped = "(The connection to the tablet dropped; waiting for it to come back...)";

// Answers the launch with a boot identity and each poll with the next queued
// answer; an answer with a failed status stands for a dropped link.
struct FakeTablet {
  // The watch compares the identity seen here with the BOOT line of each poll: b1 again means the
  // same run of the tablet, b2 means it restarted.
  std::string launchOutput = "BOOT=b1\n";
  bool launchFails = false;
  // Taken from the front, one per poll. Once the queue is empty every further poll fails like a
  // lost connection, so a test that queues too few answers ends up in an outage.
  std::deque<tablet::RunResult> polls;
  std::string report =
      "CRASHLOOP: the tablet restarted itself\n  log: required by /x/foo.qmd\nQMDCRASH|foo.qmd|foo\n";
  int reconnects = 0;
  // The kind of each script run, in order, which lets a test prove that nothing was polled after a
  // bad launch or that the report came last.
  Lines scripts;

  // The callbacks hold a pointer to this object, so it must stay in place for as long as the link
  // is used.
  watchLink link() {
    return watchLink{
        .rewrite = [](std::string_view s) { return std::string(s); },
        .run = [this](const Context&, const std::string& script) -> tablet::RunResult {
          // Scripts are told apart by their text alone: the here-document marker means launch,
          // "restarted itself" means report, and the rest count as polls. Rewording those scripts
          // means changing these searches too.
          if (script.find("INKWREN_START_EOF") != std::string::npos) {
            scripts.push_back("launch");
            // The output still carries the boot line here, so a test can show that a failed status
            // outweighs a readable identity.
            if (launchFails) return {launchOutput, fail(Error::internal("Process exited with status 1"))};
            return {launchOutput, {}};
          }
          if (script.find("restarted itself") != std::string::npos) {
            scripts.push_back("report");
            return {report, {}};
          }
          scripts.push_back("poll");
          if (polls.empty()) return {"", fail(Error::user("Lost the connection to the tablet."))};
          auto r = polls.front();
          polls.pop_front();
          return r;
        },
        .reconnect = [this] { ++reconnects; },
    };
  }
};

tablet::RunResult good(std::string out) { return {std::move(out), {}}; }
tablet::RunResult dropped() { return {"", fail(Error::user("Lost the connection to the tablet."))}; }

// Polls follow each other almost at once, while the outage limit of a minute is far beyond any
// scripted outage, so tests using these times don't lose contact by the clock.
constexpr watchTimes kFast{
    .pollWait = 1ms, .pollLimit = 1000ms, .outageLimit = 60000ms, .reportLimit = 1000ms};

struct Outcome {
  Status status;
  Lines lines;
};

// Returns once the watch has ended. Each line is copied into the outcome because the view is only
// good during the callback.
Outcome watch(FakeTablet& t, const watchTimes& times = kFast, const Context& ctx = Context{}) {
  Outcome o;
  o.status = startAndWatch(
      ctx, "echo hi", [&](std::string_view l) { o.lines.emplace_back(l); }, t.link(), times);
  return o;
}

TEST(StartAndWatch, RelaysLinesOnceUpToTheResultLine) {
  FakeTablet t;
  // Each answer holds the whole log so far, so the third repeats two lines and only "b" is new.
  // The result line is recognised despite the spaces around it, and neither it nor "after" is
  // relayed, while the indent of "  log: spaced" is kept.
  t.polls = {good("BOOT=b1\n"), good("a\n  log: spaced\nBOOT=b1\n"),
             good("a\n  log: spaced\nb\n  RESULT|exit0  \nafter\nBOOT=b1\n")};
  auto o = watch(t);
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.lines, (Lines{"a", "  log: spaced", "b"}));
}

TEST(StartAndWatch, ShrunkenLogIsRelayedFromItsStart) {
  FakeTablet t;
  // Two lines were relayed, then the log has only one, so it can't be a continuation. Counting
  // restarts at zero: "c" is relayed, and the third answer adds just "d".
  t.polls = {good("a\nb\nBOOT=b1\n"), good("c\nBOOT=b1\n"), good("c\nd\nRESULT|exit0\nBOOT=b1\n")};
  auto o = watch(t);
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.lines, (Lines{"a", "b", "c", "d"}));
}

TEST(StartAndWatch, NonZeroResultNamesTheStatus) {
  FakeTablet t;
  // The digits after "exit" end up in the message, so exit3 gives "(3)". With the boot identity
  // unchanged, a CRASHLOOP line is relayed as ordinary text and doesn't select the crash message.
  t.polls = {good("CRASHLOOP: x\nRESULT|exit3\nBOOT=b1\n")};
  auto o = watch(t);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text, "The start script stopped with an error (3).");
  EXPECT_TRUE(o.status.error().friendly);
  EXPECT_EQ(o.lines, (Lines{"CRASHLOOP: x"}));
}

TEST(StartAndWatch, OneRemarkPerOutageAndOneReconnectPerFailedPoll) {
  FakeTablet t;
  // An answer without a BOOT line counts as a failed poll. The second and third answers thus form
  // one outage with one remark and two reconnects; the good answer closes it, and the next drop
  // opens another, making three reconnects.
  t.polls = {good("a\nBOOT=b1\n"),    dropped(), good("no boot line\n"),
             good("a\nb\nBOOT=b1\n"), dropped(), good("a\nb\nRESULT|exit0\nBOOT=b1\n")};
  auto o = watch(t);
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.lines, (Lines{"a", kDropped, "b", kDropped}));
  EXPECT_EQ(t.reconnects, 3);
}

TEST(StartAndWatch, OutageLongerThanTheLimitLosesContact) {
  FakeTablet t;  // no poll ever answers
  auto o = watch(t, {.pollWait = 5ms, .pollLimit = 100ms, .outageLimit = 60ms, .reportLimit = 100ms});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text,
            "Lost contact with the tablet while AppLoad was starting. If its screen is stuck, hold the power "
            "button "
            "to restart it, then reconnect and press Start AppLoad again.");
  EXPECT_EQ(o.lines, (Lines{kDropped}));
  // Only a lower bound, as the number of polls that fit into 60 ms at 5 ms apart depends on how
  // busy the machine is.
  EXPECT_GE(t.reconnects, 2);
}

TEST(StartAndWatch, NewBootIdentityEndsWithTheReportAndCrashMessage) {
  FakeTablet t;
  // The second answer holds both a success result and a new identity. The identity must be judged
  // first, or a restart would pass for a clean start.
  t.polls = {good("a\nBOOT=b1\n"), good("a\nRESULT|exit0\nBOOT=b2\n")};
  auto o = watch(t);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text, std::string(kCrashMessage));
  EXPECT_EQ(o.lines,
            (Lines{"a", "The tablet restarted during the check.", "CRASHLOOP: the tablet restarted itself",
                   "  log: required by /x/foo.qmd", "QMDCRASH|foo.qmd|foo"}));
  EXPECT_EQ(t.scripts.back(), "report");
}

TEST(StartAndWatch, LaunchWithoutBootIdentityFails) {
  const std::string msg =
      "AppLoad couldn't be started. Check the tablet is plugged in and awake, then try again.";
  FakeTablet noBoot;
  noBoot.launchOutput = "something\n";
  FakeTablet failed;
  failed.launchFails = true;
  for (auto* t : {&noBoot, &failed}) {
    auto o = watch(*t);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().text, msg);
    // No poll follows a launch that failed or gave no identity, since there would be nothing to
    // compare later answers with.
    EXPECT_EQ(t->scripts, Lines{"launch"});
  }
}

TEST(StartAndWatch, EndOfContextWhileWaitingTakesTooLong) {
  FakeTablet t;
  // At 10 ms between polls the context's 50 ms run out long before these answers do, so the ending
  // can't be mistaken for a dropped link.
  for (int i = 0; i < 1000; ++i) t.polls.push_back(good("BOOT=b1\n"));
  auto ctx = Context{}.withTimeout(50ms);
  auto o = watch(t, {.pollWait = 10ms, .pollLimit = 100ms, .outageLimit = 1000ms, .reportLimit = 100ms}, ctx);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text,
            "AppLoad took too long to start. Restart the tablet, reconnect and try again.");
}

TEST(LaunchScript, EmbedsTheStepScriptUnexpandedAndPrintsTheBootIdentity) {
  auto s = launchScript(
      "echo \"$HOME\" `date`\n", [](std::string_view t) { return std::string(t); }, "r1");
  // The quoted marker stops the launching shell from expanding $HOME and the backticks; they reach
  // the step script as written.
  EXPECT_NE(s.find("<<'INKWREN_START_EOF'\necho \"$HOME\" `date`\nINKWREN_START_EOF\n"), std::string::npos);
  // The backslash keeps the dollar sign from the launching shell, so the status is read later,
  // when the step script has ended.
  EXPECT_NE(s.find("RESULT|exit\\$?"), std::string::npos);
  EXPECT_NE(s.find("systemd-run --unit=inkwren-start --quiet"), std::string::npos);
  EXPECT_NE(s.find("echo \"BOOT=$boot\""), std::string::npos);
  EXPECT_TRUE(s.starts_with("ID='r1'\n")) << s;
  // an earlier runner is ended before the new one is written and started
  EXPECT_LT(s.find("killgroup TERM"), s.find("INKWREN_START_EOF"));
}

TEST(StartAndWatch, GivesWayWhenAnotherLaunchTookOver) {
  FakeTablet t;
  // An empty RUN value is accepted, but a foreign one ends the watch before that answer's lines
  // are relayed. The third answer would end in success, so a watch that ignored RUN would fail
  // this test.
  t.polls = {good("a\nRUN=\nBOOT=b1\n"), good("b\nRUN=someone-else\nBOOT=b1\n"),
             good("b\nRESULT|exit0\nRUN=someone-else\nBOOT=b1\n")};
  auto o = watch(t);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().text,
            "AppLoad was started again meanwhile, so this check gave way to the newer start.");
  EXPECT_EQ(o.lines, Lines{"a"});  // nothing of the other launch's log is relayed
}

}  // namespace
}  // namespace iw::care
