#pragma once
// Runs a list of steps on the tablet one after another and writes the whole
// stream of protocol lines for it.
#include <functional>
#include <span>
#include <string>

#include "care/step.h"
#include "core/context.h"
#include "core/error.h"
#include "tablet/tablet.h"

namespace iw::care {

/// Runs one step's script (default paths) and passes each output line on.
using StepRunner =
    std::function<Status(const Context& ctx, const std::string& script, const tablet::LineHandler& onLine)>;

/// The two ways a step runs: inside an SSH session, or detached and watched.
struct stepRunners {
  StepRunner ordinary;
  StepRunner detached;
};

/// `script` wrapped to run in a process group of its own, whose number it
/// keeps in `pidFile` on the tablet while it runs; the exit status is the
/// script's.
std::string groupedScript(const std::string& script, const std::string& pidFile);

/// The runners that work on the tablet: `run` after `tabletScript`, and
/// `startAndWatch`.
stepRunners tabletRunners();

/// Writes the stream of a list of steps: the version line, each step's lines,
/// then "DONE" unless a step failed.
void runSteps(const Context& ctx, LineSink writer, std::span<const step> steps,
              const stepRunners& runners = tabletRunners());

/// Runs step number n; true when the list may go on.
bool runStep(const Context& ctx, const emitter& emit, int n, const step& s, const stepRunners& runners);

}  // namespace iw::care
