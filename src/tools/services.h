#pragma once
// The tablet tools that are one fixed script each: stopping and starting the
// background services, and the report for support.
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace iw::tools {

/// Runs a script through tabletScript within ctx. Its whole output when it
/// succeeded, and also when it failed after printing anything (a report cut
/// by the time limit keeps what it printed); the error when it printed nothing.
Result<std::string> runTool(const Context& ctx, std::string_view script);

}  // namespace iw::tools
