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

/// The two ways a step runs: inside an SSH session, or detached and watched;
/// and how a step learns of the tablet going away.
struct stepRunners {
  StepRunner ordinary;
  StepRunner detached;
  /// Waits (bounded) for a lost tablet to answer again; true when it does.
  /// None: a step cut off by a lost link fails at once.
  std::function<bool(const Context&)> awaitLink = nullptr;
  /// Calls `changed`(false) when the link goes and (true) when it is back,
  /// until the context ends. None: not watched.
  std::function<void(const Context&, const std::function<void(bool up)>& changed)> watchLink = nullptr;
};

/// What a step that lost its tablet shows while the job waits, and the
/// start of the failure when the tablet does not come back.
inline constexpr std::string_view kNotAnswering =
    "The tablet isn't answering: check the cable and that it is awake";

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

/// Runs step number n (`rest`: the steps after it); true when the list may go on.
bool runStep(const Context& ctx, const emitter& emit, int n, const step& s, const stepRunners& runners,
             std::span<const step> rest = {});

}  // namespace iw::care
