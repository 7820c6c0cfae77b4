// The step runner and its line handler, driven by scripted step output.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "care/runner.h"
#include "core/settings.h"

namespace iw::care {
namespace {

using Lines = std::vector<std::string>;

// Drives runSteps through stream() with fake step runners and compares the lines it sends. The
// table test covers the markers a script can print and how they decide the closing STEP line; the
// tests after it cover the job as a whole, such as stopping at a failure, picking a runner and
// waiting for a lost link. The version in settings() is shared by the whole program and appears in
// the first line, so tests that compare that line set it beforehand.
const std::string kBlockedMsg =
    "Some add-ons don't have a version for this tablet software yet, so AppLoad can't be updated.";
// Written out in full, so a change of wording in the runner shows up as a failing test.
const std::string kCrashMsg =
    "AppLoad started, but the tablet's screen kept restarting, so it was switched back to normal. An add-on "
    "that "
    "doesn't work on this tablet software is the usual cause.";
const std::string kExit1 = "Process exited with status 1";

// A runner that prints the given lines for every script, then fails with
// the given error text (or succeeds).
StepRunner scripted(Lines out, std::optional<std::string> err) {
  // Both values are captured by copy, because the returned runner outlives this function's
  // parameters.
  return [out, err](const Context&, const std::string&, const tablet::LineHandler& onLine) -> Status {
    // All output comes before the outcome, so the handler has seen every marker by the time the
    // step succeeds or fails.
    for (const auto& l : out) onLine(l);
    if (err) return fail(Error::internal(*err));
    return {};
  };
}

// The default Context has no tablet connection, which the host key test relies on.
Lines stream(std::span<const step> steps, const stepRunners& runners, const Context& ctx = Context{}) {
  Lines got;
  runSteps(
      ctx, [&](std::string_view l) { got.emplace_back(l); }, steps, runners);
  return got;
}

// Script and hint are made from the label, so a fake runner can tell which step it was given and a
// test can tell whose hint was shown.
step plain(std::string label) {
  return step{label, "script-" + label, "hint of " + label, std::chrono::seconds(30), false};
}

// One step's output and outcome, and the lines the stream holds between its
// "STEP|0|run" line and the end.
struct HandlerCase {
  const char* name;
  Lines output;
  // Empty means the script succeeds; the loop below then expects a closing DONE as well.
  std::optional<std::string> error;
  Lines expected;
};

// On failure the first of these that applies gives the message: a blocked list, a crash loop, the
// last FAIL line, the step's hint. On success those are ignored, and a SOFT or KEEP message turns
// "ok" into "fail-ok".
TEST(LineHandler, RulesTable) {
  // In the first case the header opens a block, "- foo" is collected, the empty line changes
  // nothing, "- bar" is collected and "Done" closes the block, so "- baz" is left out and the
  // result is "BLOCKED|foo,bar". Each output line is logged untouched first; a marker that is
  // passed on follows as a second, trimmed line.
  const HandlerCase cases[] = {
      {"blocked list: empty line keeps the block open, other text closes it",
       {"2 packages have no version compatible with the tablet", "  - foo", "", "  - bar", "Done", "- baz"},
       kExit1,
       {"LOG|2 packages have no version compatible with the tablet", "LOG|  - foo", "LOG|", "LOG|  - bar",
        "LOG|Done", "LOG|- baz", "LOG|" + kExit1, "BLOCKED|foo,bar", "STEP|0|fail|" + kBlockedMsg}},
      {"dash lines without a block header are not collected",
       {"- foo", "- bar"},
       kExit1,
       {"LOG|- foo", "LOG|- bar", "LOG|" + kExit1, "STEP|0|fail|hint of a"}},
      {"several blocks add to one list, names trimmed, duplicates kept",
       {"These packages have no version compatible with OS 3.21", "  -   foo  ", "next",
        "have no version compatible", "\t- foo"},
       kExit1,
       {"LOG|These packages have no version compatible with OS 3.21", "LOG|  -   foo  ", "LOG|next",
        "LOG|have no version compatible", "LOG|\t- foo", "LOG|" + kExit1, "BLOCKED|foo,foo",
        "STEP|0|fail|" + kBlockedMsg}},
      {"blocked list wins over a crash loop",
       {"have no version compatible", "- appload", "CRASHLOOP: x"},
       kExit1,
       {"LOG|have no version compatible", "LOG|- appload", "LOG|CRASHLOOP: x", "LOG|" + kExit1,
        "BLOCKED|appload", "STEP|0|fail|" + kBlockedMsg}},
      {"blocked list and crash flag count only on failure",
       {"have no version compatible", "- appload", "CRASHLOOP"},
       std::nullopt,
       {"LOG|have no version compatible", "LOG|- appload", "LOG|CRASHLOOP", "STEP|0|ok|a"}},
      {"a line beginning CRASHLOOPING sets the crash flag",
       {"  CRASHLOOPING"},
       "The start script stopped with an error (3).",
       {"LOG|  CRASHLOOPING", "LOG|The start script stopped with an error (3).", "CRASH|",
        "STEP|0|fail|" + kCrashMsg}},
      {"soft message on success ends fail-ok", {"SOFT|x"}, std::nullopt, {"LOG|SOFT|x", "STEP|0|fail-ok|x"}},
      {"soft message on failure gives the hint",
       {"SOFT|x"},
       kExit1,
       {"LOG|SOFT|x", "LOG|" + kExit1, "STEP|0|fail|hint of a"}},
      {"KEEP relays the version and ends fail-ok",
       {"KEEP|3.21.0"},
       std::nullopt,
       {"LOG|KEEP|3.21.0", "KEEP|3.21.0",
        "STEP|0|fail-ok|AppLoad has no update for software 3.21.0 yet, so the AppLoad already on the tablet "
        "is "
        "kept"}},
      {"a later SOFT replaces the KEEP message",
       {"KEEP|3.21.0", "SOFT|later"},
       std::nullopt,
       {"LOG|KEEP|3.21.0", "KEEP|3.21.0", "LOG|SOFT|later", "STEP|0|fail-ok|later"}},
      {"markers count after trimming, only at the very start, case-sensitive",
       {"   FORCE|3.21.0", "xFORCE|1", "force|2", "QMDCRASH|foo.qmd|foo ", "QMDCRASH|bar.qmd|"},
       kExit1,
       {"LOG|   FORCE|3.21.0", "FORCE|3.21.0", "LOG|xFORCE|1", "LOG|force|2", "LOG|QMDCRASH|foo.qmd|foo ",
        "QMDCRASH|foo.qmd|foo", "LOG|QMDCRASH|bar.qmd|", "QMDCRASH|bar.qmd|", "LOG|" + kExit1,
        "STEP|0|fail|hint of a"}},
      {"a FAIL line gives the failure message in place of the hint, the last one wins",
       {"FAIL|first", "  FAIL|what failed"},
       kExit1,
       {"LOG|FAIL|first", "LOG|  FAIL|what failed", "LOG|" + kExit1, "STEP|0|fail|what failed"}},
      {"a FAIL line does not fail a step that succeeds",
       {"FAIL|x"},
       std::nullopt,
       {"LOG|FAIL|x", "STEP|0|ok|a"}},
      {"blocked list and crash loop win over a FAIL line",
       {"FAIL|x", "CRASHLOOP"},
       kExit1,
       {"LOG|FAIL|x", "LOG|CRASHLOOP", "LOG|" + kExit1, "CRASH|", "STEP|0|fail|" + kCrashMsg}},
      {"host keys put back on a failed step: its own failure stands",
       {"HOSTKEYS|put back"},
       kExit1,
       {"LOG|HOSTKEYS|put back", "LOG|" + kExit1, "STEP|0|fail|hint of a"}},
      {"log text keeps its bars and spaces", {"  a|b|c  "}, std::nullopt, {"LOG|  a|b|c  ", "STEP|0|ok|a"}},
  };
  settings().version = "0.13.13";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<step> steps = {plain("a")};
    // A list of one step gets no waiting line, unlike the longer lists further down.
    Lines want = {"LOG|Inkwren Installer 0.13.13", "STEP|0|run|a"};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    if (!c.error) want.push_back("DONE");
    // The detached runner can be null because plain() makes ordinary steps only.
    EXPECT_EQ(stream(steps, {scripted(c.output, c.error), nullptr}), want);
  }
}

// A step whose script had to put the tablet's SSH host keys back succeeds
// only once a new login shows the same key; without a connection it cannot.
TEST(RunSteps, HostKeysPutBackNeedANewLogin) {
  settings().version = "0.13.13";
  const std::vector<step> steps = {plain("a"), plain("b")};
  // The script itself succeeds, yet the step fails because no new login can be made, and step b
  // never leaves its waiting state. In the table above, a step that fails by itself keeps its own
  // hint instead.
  EXPECT_EQ(stream(steps, {scripted({"HOSTKEYS|put back"}, std::nullopt), nullptr}),
            (Lines{"LOG|Inkwren Installer 0.13.13", "STEP|0|wait|a", "STEP|1|wait|b", "STEP|0|run|a",
                   "LOG|HOSTKEYS|put back", "LOG|Not connected to the tablet.",
                   "STEP|0|fail|Not connected to the tablet."}));
}

TEST(RunSteps, EmptyListWritesVersionAndDone) {
  settings().version = "9.9.9";
  // Neither runner is set, which is fine because no step asks for one.
  EXPECT_EQ(stream({}, {}), (Lines{"LOG|Inkwren Installer 9.9.9", "DONE"}));
  // Puts back the version the other tests use, since the setting outlives this test.
  settings().version = "0.13.13";
}

TEST(RunSteps, FailedStepEndsTheStreamAndLaterStepsNeverRun) {
  std::vector<std::string> ran;
  // Every script prints a SOFT line, so steps a and b end "fail-ok" and the job must carry on past
  // them; only script-c returns an error.
  stepRunners runners{.ordinary = [&](const Context&, const std::string& script,
                                      const tablet::LineHandler& onLine) -> Status {
                        ran.push_back(script);
                        onLine("SOFT|soft " + script);
                        if (script == "script-c")
                          return fail(Error::user("The tablet took too long to respond."));
                        return {};
                      },
                      .detached = nullptr};
  const std::vector<step> steps = {plain("a"), plain("b"), plain("c"), plain("d")};
  auto got = stream(steps, runners);
  // The whole list comes first, every step waiting, so the page can show what is left.
  ASSERT_GE(got.size(), 6u);
  // Skips the version line, then takes the four waiting lines and the first running one.
  EXPECT_EQ(Lines(got.begin() + 1, got.begin() + 6),
            (Lines{"STEP|0|wait|a", "STEP|1|wait|b", "STEP|2|wait|c", "STEP|3|wait|d", "STEP|0|run|a"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"script-a", "script-b", "script-c"}));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 3], "LOG|SOFT|soft script-c");
  EXPECT_EQ(got[got.size() - 2], "LOG|The tablet took too long to respond.");
  // The step line shows the hint, not the soft message and not the error's text, which goes to the
  // log only.
  EXPECT_EQ(got.back(), "STEP|2|fail|hint of c");
  EXPECT_NE(std::find(got.begin(), got.end(), "STEP|1|fail-ok|soft script-b"), got.end());
}

TEST(RunSteps, DetachedStepsGoToTheWatchUnderTheStepLimit) {
  std::vector<std::string> which;
  auto runner = [&](std::string kind) {
    // The kind is copied because it is a parameter of the outer lambda and is gone once that
    // returns; the rest is captured by reference.
    return [&, kind](const Context& ctx, const std::string&, const tablet::LineHandler&) -> Status {
      which.push_back(kind);
      auto left = ctx.deadline - Context::clock::now();
      // The deadline should be about 900 seconds away. It can't be more, and the 100 seconds below
      // that leave room for a slow machine.
      EXPECT_GT(left, std::chrono::seconds(800));
      EXPECT_LE(left, std::chrono::seconds(900));
      return {};
    };
  };
  step start = plain("s");
  start.detached = true;
  start.timeout = std::chrono::seconds(900);
  step other = plain("o");
  other.timeout = std::chrono::seconds(900);
  // The ordinary step comes first, so the recorded order shows that each step reached its own
  // runner.
  const std::vector<step> steps = {other, start};
  auto got = stream(steps, {runner("ordinary"), runner("detached")});
  EXPECT_EQ(which, (std::vector<std::string>{"ordinary", "detached"}));
  EXPECT_EQ(got.back(), "DONE");
}

// A step cut off by a lost link: it says so on its line, waits for the
// tablet, and either runs again or fails with the real cause and the steps
// that did not run; never the step's own hint.
TEST(RunSteps, LostLinkWaitsThenRunsTheStepAgainOrNamesWhatDidNotRun) {
  // A lost link is its own kind of error; the ordinary failures in the tests above end the job
  // without any wait.
  const Error lost = Error::linkLost("The tablet isn't answering: check the cable and that it is awake.");
  // While waiting, the step stays in the "run" state and only its text changes.
  const std::string notAnswering = std::string("STEP|1|run|") + std::string(kNotAnswering);
  struct Case {
    const char* name;
    // What awaitLink answers: true when the tablet is reachable again in time.
    bool comesBack;
    std::vector<std::string> ran;
    std::string last;
  } cases[] = {
      {"back in time: the cut step runs again and the job goes on",
       true,
       {"script-a", "script-b", "script-b", "script-c"},
       "DONE"},
      {"not back: the job fails naming the cut step and the ones after it",
       false,
       {"script-a", "script-b"},
       "STEP|1|fail|The tablet isn't answering: check the cable and that it is awake. These steps didn't "
       "finish: "
       "b, c."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    int waits = 0;
    stepRunners runners{
        .ordinary = [&](const Context&, const std::string& script, const tablet::LineHandler&) -> Status {
          ran.push_back(script);
          // The script is already in the list at this point, so a count of 1 means its first run.
          // The second run succeeds.
          if (script == "script-b" && std::count(ran.begin(), ran.end(), "script-b") == 1) return fail(lost);
          return {};
        },
        .detached = nullptr,
        .awaitLink =
            [&](const Context&) {
              ++waits;
              return c.comesBack;
            }};
    const std::vector<step> steps = {plain("a"), plain("b"), plain("c")};
    auto got = stream(steps, runners);
    EXPECT_EQ(ran, c.ran);
    // One lost link means one wait, whether or not the tablet comes back.
    EXPECT_EQ(waits, 1);
    EXPECT_NE(std::find(got.begin(), got.end(), notAnswering), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "STEP|1|fail|hint of b"), got.end());
    // When the link returns the job ends as if nothing had happened. Otherwise the last line names
    // b, which was cut off, and c, which never started.
    EXPECT_EQ(got.back(), c.last);
  }
}

TEST(RunSteps, LostLinkOnTheLastStepSaysThisStepDidNotRun) {
  // No awaitLink is given, which ends the same way as a tablet that doesn't come back.
  stepRunners runners{
      .ordinary = [](const Context&, const std::string&, const tablet::LineHandler&) -> Status {
        return fail(Error::linkLost("gone"));
      },
      .detached = nullptr};
  const std::vector<step> steps = {plain("only")};
  auto got = stream(steps, runners);
  // The error's own text, "gone", doesn't reach this line, and a single step is worded as "This
  // step".
  EXPECT_EQ(got.back(),
            "STEP|0|fail|The tablet isn't answering: check the cable and that it is awake. This step didn't "
            "finish: "
            "only.");
}

}  // namespace
}  // namespace iw::care
