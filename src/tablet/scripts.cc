#include "tablet/scripts.h"

#include <fmt/core.h>

#include "core/embedded.h"
#include "core/log.h"
#include "core/text.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

constexpr int kMaxDepth = 8;

// A built-in file by area and name: "care/start.sh" is src/care/scripts/
// start.sh, "fragments/osv.sh" is src/tablet/fragments/osv.sh.
struct ScriptFile {
  std::string area;
  std::string name;
};

// The path of an include line (". ./NAME.sh", ". ../../AREA/..."), or
// nothing for any other line: a sourcing line with an absolute or variable
// path is left for the tablet to run.
std::optional<std::string_view> includePath(std::string_view line) {
  if (!line.starts_with(". ./") && !line.starts_with(". ../")) return std::nullopt;
  return text::trimmed(line.substr(2));
}

// The file that `path` names, taken from the source folder of a script of
// `area`; nothing when it is not a .sh file of a scripts or fragment folder.
std::optional<ScriptFile> includedFile(std::string_view area, std::string_view path) {
  std::vector<std::string_view> parts;
  if (area == kFragments) {
    parts = {"tablet", "fragments"};
  } else {
    parts = {area, "scripts"};
  }
  for (std::string_view rest = path; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part == ".." && parts.empty()) return std::nullopt;
    if (part == "..") {
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  if (parts.size() != 3 || !parts[2].ends_with(".sh") || parts[2].size() == 3) return std::nullopt;
  std::string name(parts[2].substr(0, parts[2].size() - 3));
  if (parts[0] == "tablet" && parts[1] == "fragments") return ScriptFile{std::string(kFragments), name};
  if (parts[1] == "scripts") return ScriptFile{std::string(parts[0]), name};
  return std::nullopt;
}

// Appends AREA/NAME.sh to out, its includes expanded; an included file's
// shebang line is dropped.
Status expand(const ScriptFiles& files, std::string_view area, std::string_view name, std::string& out,
              int depth) {
  const std::string file = fmt::format("{}/{}.sh", area, name);
  if (depth > kMaxDepth) return fail(Error::internal("includes nested too deep at " + file));
  auto body = files(file);
  if (!body) return fail(Error::internal("no script " + file + " in this build"));
  Status st;
  bool first = true;
  text::forEachLine(*body, [&](std::string_view line) {
    const bool drop = first && depth > 0 && line.starts_with("#!");
    first = false;
    if (!st || drop) return;
    if (auto path = includePath(line)) {
      if (auto inc = includedFile(area, *path)) {
        st = expand(files, inc->area, inc->name, out, depth + 1);
      } else {
        st = fail(Error::internal(fmt::format("include {} is not a script or fragment", *path)));
      }
      if (!st) st = fail(st.error().wrap(file));
      return;
    }
    out.append(line);
    out.push_back('\n');
  });
  return st;
}

}  // namespace

Result<std::string> expandScript(const ScriptFiles& files, std::string_view area, std::string_view name) {
  std::string out;
  if (auto st = expand(files, area, name, out, 0); !st) return fail(st.error());
  return out;
}

Result<std::string> expandScript(std::string_view area, std::string_view name) {
  return expandScript(embeddedFile, area, name);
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
