#pragma once
// The add-ons that the crash finder tests one by one: their files grouped by
// owning package (or one group per loose file), and the scripts that set
// files aside in the held folder and bring them back.
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::care {

/// One add-on as the crash finder tests it.
struct addonGroup {
  std::string name;                ///< package name, or a loose file's base name
  bool pkg = false;                ///< installed by Vellum (removed through it)
  std::vector<std::string> files;  ///< paths below the xovi folder
};

/// Reads the listing script's "F|path|owner" lines into groups sorted by
/// name in byte order; files of AppLoad's own packages and paths outside the
/// add-on folders are left out.
std::vector<addonGroup> parseAddonGroups(std::string_view output);

/// Lists the tablet's add-on groups.
Result<std::vector<addonGroup>> addonGroups(const Context& ctx);

/// The script that moves the given paths (below the xovi folder) into the
/// held folder (aside) or back out of it. A missing source is skipped; only a
/// failing mkdir or mv fails the script.
std::string moveScript(const std::vector<std::string>& paths, bool aside);

/// The script that takes a crashing group off the tablet: `vellum del` for a
/// package, a move into /home/root/inkwren-disabled for loose files.
std::string removeGroupScript(const addonGroup& g);

}  // namespace iw::care
