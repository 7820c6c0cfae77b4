#pragma once
// The tablet scripts, built into the program as files. A line
// "# include: NAME" in a script is replaced by the script fragment NAME.sh
// (shared functions such as osv and vrun), so every file stays a complete,
// checkable shell script.
#include <string>
#include <string_view>

namespace iw::care {

/// The script care/NAME.sh with its includes filled in (tablet::script).
std::string careScript(std::string_view name);

/// The same for another area's script AREA/NAME.sh (its includes are still
/// the care area's fragments).
std::string areaScript(std::string_view area, std::string_view name);

}  // namespace iw::care
