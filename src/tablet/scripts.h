#pragma once
// The one way a tablet script is built: the file src/AREA/scripts/NAME.sh
// built into the program, with each include filled in. An include is a
// sourcing line whose path is relative to the script's own folder, such as
//   . ../../tablet/fragments/osv.sh
// for a fragment of src/tablet/fragments/ (shared functions such as osv and
// vrun) or ". ./start.sh" for a script beside it. The line is replaced by the
// file's text, so the tablet receives one self-contained script, while
// ShellCheck (-x -P SCRIPTDIR) follows the same line and checks each script
// together with what it includes.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace iw::tablet {

/// Shell variables set before a script's body: NAME='value', quoted.
using ScriptValues = std::vector<std::pair<std::string, std::string>>;

/// The area name under which the fragments are built in: a fragment is
/// expanded or sent as expandScript(kFragments, NAME).
inline constexpr std::string_view kFragments = "fragments";

/// AREA/NAME.sh with its includes filled in. A script or fragment that was
/// not built in, an include outside the scripts and fragment folders, or
/// includes nested deeper than eight, is an error that names it.
Result<std::string> expandScript(std::string_view area, std::string_view name);

/// The built-in files by their embedded names ("care/start.sh",
/// "fragments/osv.sh"); nothing for a name that is not there.
using ScriptFiles = std::function<std::optional<std::string_view>(std::string_view)>;
/// expandScript over `files` in place of the files built into the program.
Result<std::string> expandScript(const ScriptFiles& files, std::string_view area, std::string_view name);

/// `values` as assignments, then expandScript(area, name). A script that
/// cannot be built (a fault of this build, which the test of every script
/// rules out) is logged, and what is returned fails on the tablet with exit
/// status 70 and says why: it never quietly does nothing.
std::string script(std::string_view area, std::string_view name, const ScriptValues& values = {});

}  // namespace iw::tablet
