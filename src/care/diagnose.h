#pragma once
// The crashing add-on finder: sets every add-on aside, starts AppLoad on its
// own, then brings the add-ons back one group at a time, starting AppLoad
// after each, and removes every group that makes the screen crash.
#include <functional>
#include <string>
#include <vector>

#include "care/addons.h"
#include "care/runner.h"
#include "care/step.h"
#include "core/context.h"
#include "core/error.h"

namespace iw::care {

/// How one trial start ended: crashed (a crash loop was seen and the start
/// failed), or the start's own error.
struct trialResult {
  bool crashed = false;
  Status status;
};

/// One trial start of AppLoad with the start step's script and time limit,
/// watched from outside; every line goes to the stream as "LOG|" + line.
trialResult tryStart(const Context& ctx, const emitter& emit,
                     const StepRunner& detached = tabletRunners().detached);

/// What the crash finder does on the tablet.
struct diagnoseLink {
  /// Runs a script (default paths) in a session, passing each output line on.
  StepRunner run;
  std::function<Result<std::vector<addonGroup>>(const Context&)> groups;
  std::function<trialResult(const Context&, const emitter&)> tryStart;
};

/// The crash finder's work through the one tablet connection.
diagnoseLink tabletDiagnoseLink();

/// Runs the whole check and writes its stream: steps, then the removed
/// add-ons ("CULPRITS|a,b") and "DONE"; a failed step ends the stream.
void diagnose(const Context& ctx, LineSink writer, const diagnoseLink& link = tabletDiagnoseLink());

}  // namespace iw::care
