#pragma once
// Add-on updates: what Vellum would upgrade, and the two streamed update
// pipelines (AppLoad's own packages, every package).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "care/step.h"
#include "core/context.h"
#include "core/error.h"

namespace iw::care {

/// One pending update.
struct pkgUpdate {
  std::string name;
  std::string from;   ///< installed version, with its "-r" release
  std::string to;     ///< version the update would install
  bool core = false;  ///< one of corePackages
};

/// Whether Vellum's index could be refreshed, and the pending updates in the
/// order Vellum printed them.
struct updateList {
  bool online = false;
  std::vector<pkgUpdate> updates;
};

/// Reads the output of the updates script: "ONLINE" and Vellum's "Upgrading
/// name (from -> to)" lines, each package once, never remarkable-os.
updateList parseUpdates(std::string_view output);

/// {"name", "from", "to", "core"} in that order.
nlohmann::ordered_json toJson(const pkgUpdate& u);

/// Asks Vellum on the tablet what it would upgrade.
Result<updateList> updates(const Context& ctx);

const step& updateCoreStep();  ///< upgrades AppLoad's own installed packages
const step& updateAllStep();   ///< upgrades every package

/// The lists of /api/update-core and /api/update-all: online check, the
/// upgrade, then a restart of AppLoad when it was running.
std::vector<step> updateCoreSteps();
std::vector<step> updateAllSteps();

}  // namespace iw::care
