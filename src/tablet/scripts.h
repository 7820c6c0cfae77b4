#pragma once
// The one way a tablet script is built: the file src/AREA/scripts/NAME.sh
// built into the program, with each line "# include: FRAGMENT" replaced by
// the fragment src/care/scripts/FRAGMENT.sh (shared functions such as osv
// and vrun), so that every file stays a complete, checkable shell script.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace iw::tablet {

/// Shell variables set before a script's body: NAME='value', quoted.
using ScriptValues = std::vector<std::pair<std::string, std::string>>;

/// AREA/NAME.sh with its includes filled in. A script or fragment that was
/// not built in, or includes nested deeper than eight, is an error that
/// names it.
Result<std::string> expandScript(std::string_view area, std::string_view name);

/// `values` as assignments, then expandScript(area, name). A script that
/// cannot be built (a fault of this build, which the test of every script
/// rules out) is logged, and what is returned fails on the tablet with exit
/// status 70 and says why: it never quietly does nothing.
std::string script(std::string_view area, std::string_view name, const ScriptValues& values = {});

}  // namespace iw::tablet
