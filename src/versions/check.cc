/*
 * Validates a typed version, runs the check script for it and turns the marker lines it prints
 * into an answer. checkVersion does not test the version itself, so versionTyped has to pass
 * first.
 */
#include "versions/check.h"

#include <regex>

#include "core/text.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::versions {

bool versionTyped(std::string_view version) {
  static const std::regex pattern(R"(^[0-9]+\.[0-9]+(\.[0-9]+){0,2}$)");
  return std::regex_match(version.begin(), version.end(), pattern);
}

Result<versionCheck> readCheck(std::string_view output) {
  if (output.find("NOVELLUM") != std::string_view::npos)
    return fail(
        Error::user("Set up your tablet first: this check uses the package manager that Set up installs."));
  versionCheck c;
  text::forEachLine(output, [&](std::string_view raw) {
    auto line = text::trimmed(raw);
    if (line == "FRESH") c.fresh = true;
    if (line.starts_with("x ")) c.blocked.emplace_back(line.substr(2));
  });
  // A blocked package is an answer in itself, so RC=0 is required only when none was listed.
  if (output.find("RC=0") == std::string_view::npos && c.blocked.empty())
    return fail(Error::user("The check didn't finish. Connect the tablet to Wi-Fi and try again."));
  c.compatible = c.blocked.empty();
  return c;
}

Result<versionCheck> checkVersion(const Context& ctx, const std::string& version) {
  auto r = tablet::run(ctx, tablet::script("versions", "os-check", {{"v", version}}));
  if (!r.status) return fail(r.status.error());
  return readCheck(r.output);
}

}  // namespace iw::versions
