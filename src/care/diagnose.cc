/*
 * Runs the check as numbered STEP lines: 0 returns to the normal screen, 1 lists the add-ons and
 * sets them aside, 2 starts AppLoad bare, and from 3 on each add-on group has its own. The bare
 * start must succeed first, or later crashes could not be blamed on an add-on. A step that ends in
 * "fail" returns at once, while "fail-ok" goes on, so CULPRITS and DONE come only after a full
 * pass.
 */
#include "care/diagnose.h"

#include <fmt/ranges.h>

#include <chrono>

#include "care/detachstart.h"
#include "care/steps.h"
#include "core/settings.h"
#include "core/text.h"

namespace iw::care {
namespace {

using std::chrono::seconds;

constexpr seconds kMoveLimit{60};
constexpr seconds kRemoveLimit{180};

}  // namespace

trialResult tryStart(const Context& ctx, const emitter& emit, const StepRunner& detached) {
  const step& start = startStep();
  bool crashed = false;
  Status st = detached(ctx.withTimeout(start.timeout), start.script, [&](std::string_view line) {
    emit("LOG|{}", line);
    if (text::trimmed(line).starts_with("CRASHLOOP")) crashed = true;
  });
  // A crash needs both signs: a CRASHLOOP line in a run that still succeeds is reported as a good
  // start. On a crash the status is left at success, so callers must look at crashed as well.
  if (!st && crashed) return {true, {}};
  return {false, st};
}

void diagnose(const Context& ctx, LineSink writer, const diagnoseLink& link) {
  const emitter emit = newEmitter(std::move(writer));
  emit("LOG|Inkwren Installer {}", settings().version);

  // A script run whose output lines and failure go to the log.
  auto logged = [&](const std::string& script, seconds limit) {
    Status st = link.run(ctx.withTimeout(limit), script, [&](std::string_view l) { emit("LOG|{}", l); });
    if (!st) emit("LOG|{}", st.error().text);
    return st;
  };
  const step& stock = stockStep();

  // The first three steps are known now; the tests once the add-ons are listed.
  emit("STEP|0|wait|Switching the tablet to its normal screen");
  emit("STEP|1|wait|Listing your add-ons");
  emit("STEP|2|wait|Starting AppLoad on its own");
  emit("STEP|0|run|Switching the tablet to its normal screen");
  if (!logged(stock.script, std::chrono::duration_cast<seconds>(stock.timeout))) {
    emit("STEP|0|fail|{}", stock.hint);
    return;
  }
  emit("STEP|0|ok|Switched the tablet to its normal screen");

  emit("STEP|1|run|Listing your add-ons");
  auto groups = link.groups(ctx);
  if (!groups) {
    emit("STEP|1|fail|Couldn't list the add-ons. Check the tablet is still plugged in.");
    return;
  }
  // One flat list lets a single script set aside the files of every group; it also serves to put
  // them all back if the bare start fails.
  std::vector<std::string> all;
  for (const auto& g : *groups) all.insert(all.end(), g.files.begin(), g.files.end());
  if (!all.empty() && !logged(moveScript(all, true), kMoveLimit)) {
    emit("STEP|1|fail|Couldn't set the add-ons aside. Try again.");
    return;
  }
  if (groups->empty()) {
    emit("STEP|1|ok|No add-ons to test");
  } else {
    emit("STEP|1|ok|Found {} add-on{} to test", groups->size(), groups->size() == 1 ? "" : "s");
  }
  // Test numbers start at 3 and must match n below: two add-ons get steps 3 and 4, and a closing
  // start would be 5.
  for (std::size_t i = 0; i < groups->size(); ++i) emit("STEP|{}|wait|Testing {}", i + 3, (*groups)[i].name);

  emit("STEP|2|run|Starting AppLoad on its own");
  if (auto t = link.tryStart(ctx, emit); t.crashed || !t.status) {
    (void)logged(moveScript(all, false), kMoveLimit);
    (void)logged(stock.script, std::chrono::duration_cast<seconds>(stock.timeout));
    if (t.crashed) {
      emit(
          "STEP|2|fail|AppLoad itself doesn't run on this tablet software yet, even with every add-on set "
          "aside. Switch back to the previous software version (Software versions), or wait for an AppLoad "
          "update.");
    } else {
      emit("STEP|2|fail|{}", startStep().hint);
    }
    return;
  }
  emit("STEP|2|ok|AppLoad runs on its own");

  std::vector<std::string> culprits;
  bool running = true;
  int n = 3;
  for (const auto& g : *groups) {
    emit("STEP|{}|run|Testing {}", n, g.name);
    // Groups that worked stay in place, so each test adds one group to a set that has already run,
    // and a new crash points to that group.
    if (!logged(moveScript(g.files, false), kMoveLimit)) {
      emit("STEP|{}|fail|Couldn't put {} back. Try again.", n, g.name);
      return;
    }
    auto t = link.tryStart(ctx, emit);
    // A start that fails without a crash loop says nothing about the add-on, so the check ends
    // instead of blaming it.
    if (!t.crashed && !t.status) {
      emit("STEP|{}|fail|{}", n, startStep().hint);
      return;
    }
    if (t.crashed) {
      culprits.push_back(g.name);
      emit("LOG|{} makes the screen crash. Removing it.", g.name);
      if (!logged(removeGroupScript(g), kRemoveLimit)) {
        emit(
            "STEP|{}|fail|{} crashes the screen but couldn't be removed. It has been switched off; try "
            "again.",
            n, g.name);
        return;
      }
      emit("STEP|{}|fail-ok|{} crashes the screen, so it was removed", n, g.name);
      // The next group's test starts AppLoad again and sets this anew, so after the loop it tells
      // how the last group ended.
      running = false;
    } else {
      emit("STEP|{}|ok|{} works", n, g.name);
      running = true;
    }
    ++n;
  }

  if (!running) {
    emit("STEP|{}|run|Starting AppLoad", n);
    if (auto t = link.tryStart(ctx, emit); t.crashed || !t.status) {
      emit("STEP|{}|fail|{}", n, kCrashMessage);
      return;
    }
    emit("STEP|{}|ok|AppLoad is running", n);
  }
  // With no add-on there was nothing to judge: no culprit line, so the page
  // does not say that add-ons work.
  if (!groups->empty()) emit("CULPRITS|{}", fmt::join(culprits, ","));
  emit("DONE");
}

}  // namespace iw::care
