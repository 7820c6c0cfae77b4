#pragma once
// Package repair after a failed pipeline: removing the add-ons that block an
// update, and setting aside an interface patch file that crashed the screen.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "tablet/tablet.h"

namespace iw::care {

/// A Vellum package name: 1 to 64 of a-z 0-9 . _ + -, the first a letter or a digit.
bool packageNameRule(std::string_view name);

/// An interface patch file name: a letter or digit, then A-Z a-z 0-9 . _ -,
/// ending in ".qmd".
bool patchFileRule(std::string_view name);

/// Runs a script written with the default tablet paths.
using ScriptRun = std::function<tablet::RunResult(const Context& ctx, const std::string& script)>;

/// `run` on the tablet after `tabletScript`.
ScriptRun tabletScriptRun();

/// Removes the named packages and those that depend on them through Vellum;
/// the names of every package that went, in byte order. Bad or core names are
/// refused before anything runs.
Result<std::vector<std::string>> removePkgs(const Context& ctx, const std::vector<std::string>& names,
                                            const ScriptRun& run = tabletScriptRun());

/// Moves an interface patch file into the turned-off folder.
Status qmdOff(const Context& ctx, const std::string& name, const ScriptRun& run = tabletScriptRun());

}  // namespace iw::care
