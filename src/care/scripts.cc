#include "care/scripts.h"

#include "core/embedded.h"

namespace iw::care {
namespace {

constexpr std::string_view kInclude = "# include: ";

// Appends the script NAME to out, expanding its includes; the shebang of an
// included script is dropped. depth bounds include loops.
void expand(std::string_view name, std::string& out, bool included, int depth) {
  auto file = embeddedFile("care/" + std::string(name) + ".sh");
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
      expand(line.substr(kInclude.size()), out, true, depth + 1);
      continue;
    }
    out.append(line);
    out.push_back('\n');
  }
}

}  // namespace

std::string careScript(std::string_view name) {
  std::string out;
  expand(name, out, false, 0);
  return out;
}

}  // namespace iw::care
