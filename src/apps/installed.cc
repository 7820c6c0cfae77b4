/*
 * Asks the tablet which app folders it has by running scripts, and parses their lines of fields
 * split by "|". catalogWithState() joins that state to the catalog by id, while installedApps()
 * and remove() work on folders alone and so also cover apps the catalog does not list. Nothing is
 * cached: each query runs its script again.
 */
#include "apps/installed.h"

#include "core/names.h"
#include "core/settings.h"
#include "core/text.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::apps {

std::map<std::string, std::string> parseInstalledState(std::string_view output) {
  std::map<std::string, std::string> out;
  text::forEachLine(output, [&](std::string_view line) {
    auto bar = line.find('|');
    if (bar == std::string_view::npos || bar == 0) return;
    // The value is all that follows the first bar, trimmed. If a folder is repeated, the last line
    // wins.
    out[std::string(line.substr(0, bar))] = std::string(text::trimmed(line.substr(bar + 1)));
  });
  return out;
}

std::vector<InstalledApp> parseInstalledApps(std::string_view output) {
  std::vector<InstalledApp> out;
  text::forEachLine(output, [&](std::string_view line) {
    auto a = line.find('|');
    if (a == std::string_view::npos) return;
    auto b = line.find('|', a + 1);
    if (b == std::string_view::npos) return;
    auto id = line.substr(0, a);
    if (!folderNameRule(id)) return;
    // The line has the version before the name, the struct the name before the version. Only the
    // first two bars split, so "notes|1.2|My|App" gives version "1.2" and name "My|App".
    out.push_back({std::string(id), std::string(text::trimmed(line.substr(b + 1))),
                   std::string(text::trimmed(line.substr(a + 1, b - a - 1)))});
  });
  return out;
}

Result<std::map<std::string, std::string>> installed(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::script("apps", "versions", {{"APPDIR", settings().appDir}}));
  if (!r.status) return fail(r.status.error());
  return parseInstalledState(r.output);
}

Result<std::vector<App>> catalogWithState(const Context& ctx) {
  auto apps = loadCatalog(ctx);
  if (!apps) return fail(apps.error());
  auto state = installed(ctx);
  if (!state) return fail(state.error());
  for (auto& a : *apps) {
    auto it = state->find(a.id);
    // Being in the map is what counts: a folder with an empty version is still installed.
    a.installed = it != state->end();
    a.installedVersion = a.installed ? it->second : "";
  }
  return apps;
}

Result<std::vector<InstalledApp>> installedApps(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::script("apps", "list", {{"APPDIR", settings().appDir}}));
  if (!r.status) return fail(r.status.error());
  return parseInstalledApps(r.output);
}

Status remove(const Context& ctx, const std::string& name) {
  // Must come before the script is built, since the name decides which folder is deleted.
  if (!folderNameRule(name)) return fail(Error::user("That app has an invalid name."));
  auto r =
      tablet::run(ctx, tablet::script("apps", "remove", {{"APPDIR", settings().appDir}, {"NAME", name}}));
  if (!r.status) return fail(r.status.error());
  return {};
}

nlohmann::ordered_json toJson(const InstalledApp& app) {
  nlohmann::ordered_json j;
  j["id"] = app.id;
  j["name"] = app.name;
  j["version"] = app.version;
  return j;
}

}  // namespace iw::apps
