#pragma once
// Files built into the program (page, fonts, images, tablet scripts).
// Names: "web/<file>" for the page's files, "<area>/<script>.sh" for the
// tablet scripts of src/<area>/scripts/, "fragments/<name>.sh" for the
// script fragments of src/tablet/fragments/.
#include <optional>
#include <string_view>
#include <vector>

namespace iw {

/// The bytes of an embedded file, or nothing when no such file was built in.
std::optional<std::string_view> embeddedFile(std::string_view name);

/// The names of the embedded files that begin with `prefix`, in byte order.
std::vector<std::string_view> embeddedNames(std::string_view prefix);

}  // namespace iw
