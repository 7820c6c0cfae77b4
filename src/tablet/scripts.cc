#include "tablet/scripts.h"

#include <fmt/core.h>

#include "core/embedded.h"
#include "core/log.h"
#include "core/text.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

constexpr std::string_view kInclude = "# include: ";
constexpr std::string_view kFragmentArea = "care";
constexpr int kMaxDepth = 8;

// Appends AREA/NAME.sh to out, its includes expanded; an included file's
// shebang line is dropped.
Status expand(std::string_view area, std::string_view name, std::string& out, int depth) {
  const std::string file = fmt::format("{}/{}.sh", area, name);
  if (depth > kMaxDepth) return fail(Error::internal("includes nested too deep at " + file));
  auto body = embeddedFile(file);
  if (!body) return fail(Error::internal("no script " + file + " in this build"));
  Status st;
  bool first = true;
  text::forEachLine(*body, [&](std::string_view line) {
    const bool drop = first && depth > 0 && line.starts_with("#!");
    first = false;
    if (!st || drop) return;
    if (line.starts_with(kInclude)) {
      st = expand(kFragmentArea, text::trimmed(line.substr(kInclude.size())), out, depth + 1);
      if (!st) st = fail(st.error().wrap(file));
      return;
    }
    out.append(line);
    out.push_back('\n');
  });
  return st;
}

}  // namespace

Result<std::string> expandScript(std::string_view area, std::string_view name) {
  std::string out;
  if (auto st = expand(area, name, out, 0); !st) return fail(st.error());
  return out;
}

std::string script(std::string_view area, std::string_view name, const ScriptValues& values) {
  std::string out;
  for (const auto& [k, v] : values) out += k + "=" + shq(v) + "\n";
  auto body = expandScript(area, name);
  if (!body) {
    logLine("tablet script: " + body.error().text);
    return out + "echo " + shq("This program's build is missing a tablet script: " + body.error().text) +
           " >&2\nexit 70\n";
  }
  return out + *body;
}

}  // namespace iw::tablet
