#include "care/addons.h"

#include <algorithm>
#include <map>
#include <regex>

#include "care/steps.h"
#include "core/text.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::care {
namespace {

using tablet::shq;

const std::regex& pathRule() {
  static const std::regex re(R"(^(exthome/qt-resource-rebuilder|extensions\.d)/[A-Za-z0-9._+ -]+$)");
  return re;
}

const std::regex& ownerRule() {
  static const std::regex re(R"(^(.+)-[0-9][^-]*-r[0-9]+$)");
  return re;
}

// Splits at "|" into at most three fields (the last keeps any further bars).
std::vector<std::string_view> fields3(std::string_view line) {
  std::vector<std::string_view> out;
  while (out.size() < 2) {
    auto bar = line.find('|');
    if (bar == std::string_view::npos) break;
    out.push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  out.push_back(line);
  return out;
}

}  // namespace

std::vector<addonGroup> parseAddonGroups(std::string_view output) {
  std::map<std::string, addonGroup> groups;  // std::string orders by bytes
  text::forEachLine(output, [&](std::string_view raw) {
    auto f = fields3(text::trimmed(raw));
    if (f.size() != 3 || f[0] != "F") return;
    const std::string path(f[1]);
    if (!std::regex_match(path, pathRule()) || path.find("..") != std::string::npos) return;
    const std::string owner(text::trimmed(f[2]));
    std::smatch m;
    std::string name;
    bool pkg = false;
    if (std::regex_match(owner, m, ownerRule())) {
      name = m[1].str();
      pkg = true;
      if (isCorePackage(name)) return;
    } else {
      name = path.substr(path.rfind('/') + 1);
    }
    auto [it, fresh] = groups.try_emplace(name, addonGroup{name, pkg, {}});
    it->second.files.push_back(path);
  });
  std::vector<addonGroup> out;
  for (auto& [name, g] : groups) out.push_back(std::move(g));
  return out;
}

Result<std::vector<addonGroup>> addonGroups(const Context& ctx) {
  auto r = tablet::run(ctx, tablet::tabletScript(tablet::script("care", "addons")));
  if (!r.status) return fail(r.status.error());
  return parseAddonGroups(r.output);
}

std::string moveScript(const std::vector<std::string>& paths, bool aside) {
  std::string s = "set -e\nX=/home/root/xovi; H=$X/.inkwren-held\n";
  for (const auto& p : paths) {
    const std::string q = shq(p);
    const std::string src = (aside ? "\"$X\"/" : "\"$H\"/") + q;
    const std::string dst = (aside ? "\"$H\"/" : "\"$X\"/") + q;
    s += "mkdir -p \"$(dirname " + dst + ")\"; [ -e " + src + " ] && mv " + src + " " + dst + "\n";
  }
  // The last move line must not decide the status: a source that vanished
  // is skipped, and only a failing mkdir or mv (set -e) fails the script.
  if (aside)
    s += "true\n";
  else
    // The emptied folders go, deepest first (BusyBox's find has no -delete;
    // rmdir leaves a folder that still holds something).
    s += "find \"$H\" -depth -type d -exec rmdir {} \\; 2>/dev/null; true\n";
  return s;
}

std::string removeGroupScript(const addonGroup& g) {
  if (g.pkg)
    return tablet::script(tablet::kFragments, "vellum-preamble") + "vellum del " + shq(g.name) +
           " </dev/null\n";
  std::string s = "set -e; D=/home/root/inkwren-disabled; mkdir -p $D\n";
  for (const auto& f : g.files) s += "mv /home/root/xovi/" + shq(f) + " $D/\n";
  return s;
}

}  // namespace iw::care
