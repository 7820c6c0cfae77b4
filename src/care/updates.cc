/*
 * Asks the tablet which packages it would upgrade, parses the printed lines into a list, and
 * defines the two update pipelines. Each pipeline puts its own upgrade step between the shared
 * online check and restart steps.
 */
#include "care/updates.h"

#include <regex>
#include <set>

#include "care/steps.h"
#include "core/text.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::care {
namespace {

constexpr std::string_view kUpdateHint =
    "The update didn't finish. Your tablet keeps working as before. Try again later.";

// Captures name, old and new version: "Upgrading foo (1.0-r0 -> 1.1-r0)" gives foo, 1.0-r0 and
// 1.1-r0. Compiled once, on first use.
const std::regex& updateLine() {
  static const std::regex re(R"(Upgrading (\S+) \((\S+) -> (\S+)\))");
  return re;
}

}  // namespace

updateList parseUpdates(std::string_view output) {
  updateList out;
  std::set<std::string> seen;
  text::forEachLine(output, [&](std::string_view raw) {
    // A named string, since the match results below hold iterators into it.
    const std::string line(text::trimmed(raw));
    if (line == "ONLINE") out.online = true;
    std::smatch m;
    // Searches rather than matches the whole line, so text before "Upgrading", such as a counter,
    // does no harm.
    if (!std::regex_search(line, m, updateLine())) return;
    // A repeated package keeps the versions of its first line.
    if (!seen.insert(m[1].str()).second) return;
    if (m[1] == "remarkable-os") return;
    out.updates.push_back({m[1].str(), m[2].str(), m[3].str(), isCorePackage(m[1].str())});
  });
  return out;
}

nlohmann::ordered_json toJson(const pkgUpdate& u) {
  nlohmann::ordered_json j;
  j["name"] = u.name;
  j["from"] = u.from;
  j["to"] = u.to;
  j["core"] = u.core;
  return j;
}

Result<updateList> updates(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::tabletScript(tablet::script("care", "updates")));
  if (!r.status) return fail(r.status.error());
  return parseUpdates(r.output);
}

const step& updateCoreStep() {
  static const step s{"Updating AppLoad", tablet::script("care", "update-core"), std::string(kUpdateHint),
                      std::chrono::seconds(600), false};
  return s;
}

const step& updateAllStep() {
  static const step s{"Updating add-ons", tablet::script("care", "update-all"), std::string(kUpdateHint),
                      std::chrono::seconds(600), false};
  return s;
}

std::vector<step> updateCoreSteps() { return {onlineStep(), updateCoreStep(), restartStep()}; }
std::vector<step> updateAllSteps() { return {onlineStep(), updateAllStep(), restartStep()}; }

}  // namespace iw::care
