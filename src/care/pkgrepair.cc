/*
 * Checks names, then hands them to the care scripts as positional parameters by putting a "set --"
 * line before the script text. removePkgs judges the outcome by the REMOVED| and STILL| lines as
 * well as the exit status, while qmdOff relies on the status alone.
 */
#include "care/pkgrepair.h"

#include <regex>

#include "care/steps.h"
#include "core/text.h"
#include "tablet/scripts.h"

namespace iw::care {

bool packageNameRule(std::string_view name) {
  // One first character plus up to 63 more gives the limit of 64; a leading dash is refused, so a
  // name cannot pass for an option.
  static const std::regex re("^[a-z0-9][a-z0-9._+-]{0,63}$");
  return std::regex_match(name.begin(), name.end(), re);
}

bool patchFileRule(std::string_view name) {
  // No slash can match, so the name cannot point into another folder.
  static const std::regex re(R"(^[A-Za-z0-9][A-Za-z0-9._-]*\.qmd$)");
  return std::regex_match(name.begin(), name.end(), re);
}

ScriptRun tabletScriptRun() {
  return [](const Context& ctx, const std::string& script) {
    return tablet::run(ctx, tablet::tabletScript(script));
  };
}

Result<std::vector<std::string>> removePkgs(const Context& ctx, const std::vector<std::string>& names,
                                            const ScriptRun& run) {
  if (names.empty()) return fail(Error::user("No add-ons were chosen."));
  std::string args;
  for (const auto& n : names) {
    if (!packageNameRule(n))
      return fail(Error::user("That add-on has an invalid name, so nothing was removed."));
    if (isCorePackage(n)) return fail(Error::user(n + " is part of AppLoad and can't be removed here."));
    args += " " + tablet::shq(n);
  }
  auto r = run(ctx, "set --" + args + "\n" + tablet::script("care", "remove-pkgs"));

  std::vector<std::string> removed, still;
  text::forEachLine(r.output, [&](std::string_view raw) {
    auto line = text::trimmed(raw);
    if (line.starts_with("REMOVED|")) removed.emplace_back(line.substr(8));
    if (line.starts_with("STILL|")) still.emplace_back(line.substr(6));
  });
  // Dependents go too, so a permitted choice can take a core package with it. This comes before
  // the failure check so that the loss is reported even when the script also failed.
  for (const auto& n : removed) {
    if (isCorePackage(n))
      return fail(Error::user("Removing these also removed " + n +
                              ", which AppLoad needs. Press Repair to reinstall it."));
  }
  // A STILL| line counts as failure even when the script exits with success.
  if (!r.status || !still.empty())
    return fail(Error::user("The add-ons couldn't be removed. " + std::string(text::trimmed(r.output))));
  return removed;
}

Status qmdOff(const Context& ctx, const std::string& name, const ScriptRun& run) {
  if (!patchFileRule(name)) return fail(Error::user("That file name isn't valid."));
  auto r = run(ctx, "set -- " + tablet::shq(name) + "\n" + tablet::script("care", "qmd-off"));
  if (!r.status) return fail(Error::user("Couldn't turn off " + name + "."));
  return {};
}

}  // namespace iw::care
