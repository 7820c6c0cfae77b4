#include "care/scripts.h"

#include "core/embedded.h"

namespace iw::care {
namespace {

constexpr std::string_view kInclude = "# include: ";

// Appends the script AREA/NAME to out, expanding its includes (fragments of
// the care area); the shebang of an included script is dropped. depth bounds
// include loops.
void expand(std::string_view area, std::string_view name, std::string& out, bool included, int depth) {
  auto file = embeddedFile(std::string(area) + "/" + std::string(name) + ".sh");
  if (!file || depth > 8) return;
  std::string_view rest = *file;
  bool first = true;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (first && included && line.starts_with("#!")) {
      first = false;
      continue;
    }
    first = false;
    if (line.starts_with(kInclude)) {
      expand("care", line.substr(kInclude.size()), out, true, depth + 1);
      continue;
    }
    out.append(line);
    out.push_back('\n');
  }
}

}  // namespace

std::string areaScript(std::string_view area, std::string_view name) {
  std::string out;
  expand(area, name, out, false, 0);
  return out;
}

std::string careScript(std::string_view name) { return areaScript("care", name); }

}  // namespace iw::care
