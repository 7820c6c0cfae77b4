#pragma once
// What is on the tablet: the installed state the catalog is joined with, the
// list of app folders with their names and versions, and removal.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "apps/catalog.h"
#include "core/context.h"
#include "core/error.h"

namespace iw::apps {

/// An app folder on the tablet.
struct InstalledApp {
  std::string id;       ///< the folder's name
  std::string name;     ///< from its manifest, "" when none
  std::string version;  ///< its .inkwren-version, trimmed
};

/// Folder name to trimmed version text, from "folder|version" lines.
std::map<std::string, std::string> parseInstalledState(std::string_view output);
/// The apps of "folder|version|name" lines whose folder passes folderNameRule.
std::vector<InstalledApp> parseInstalledApps(std::string_view output);

/// Folder name to version text of every app folder on the tablet.
Result<std::map<std::string, std::string>> installed(const Context& ctx);
/// The catalog's entries with installed and installedVersion filled in.
Result<std::vector<App>> catalogWithState(const Context& ctx);
/// Every app folder on the tablet, in the shell's sorted order.
Result<std::vector<InstalledApp>> installedApps(const Context& ctx);
/// Deletes an app folder; a name outside folderNameRule is refused.
Status remove(const Context& ctx, const std::string& name);

nlohmann::ordered_json toJson(const InstalledApp& app);

}  // namespace iw::apps
