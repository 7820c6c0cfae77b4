/*
 * Rewrites two fixed stretches of a binary held in memory, and recognises the current settings
 * from the same text. gridText supplies the grid wording for both directions: withLayout writes
 * it, and readLayout compares the file with its four variants. Each replacement is as long as what
 * it covers, so no byte outside the two regions moves. Nothing here contacts the tablet: callers
 * pass the bytes in and get a new copy back.
 */
#include "tools/layout.h"

#include <fmt/format.h>

#include "core/digest.h"

#ifndef INKWREN_APPLOAD_LAYOUT_SHA256
#define INKWREN_APPLOAD_LAYOUT_SHA256 ""
#endif

namespace iw::tools {
namespace {

const std::string kIndent = "\n            ";  // a line feed and 12 spaces

// Writes text over file at offset (the caller checked the length).
void put(std::string& file, std::size_t offset, std::string_view text) {
  file.replace(offset, text.size(), text);
}

}  // namespace

Result<std::string> gridText(bool spacing, bool scroll) {
  std::string text;
  if (!scroll) {
    // With spacing on this is exactly 83 bytes (19 + 13 + 20 + 13 + 18), so one more character
    // would hit the error below.
    text = "cellWidth: 200 + 20" + kIndent + "cellHeight: " + (spacing ? "280" : "200") + " + 20" + kIndent +
           "interactive: false";
  } else {
    text = fmt::format("cellWidth: 220; cellHeight: {}", spacing ? 300 : 220) + kIndent +
           "interactive: true; clip: true";
  }
  if (text.size() > kGridLength) return fail(Error::internal("layout text too long"));
  text.resize(kGridLength, ' ');
  return text;
}

std::string_view releasedDigest() { return INKWREN_APPLOAD_LAYOUT_SHA256; }

LayoutState readLayout(std::string_view file, std::string_view expectedDigest) {
  if (file.size() < kLayoutMinSize) return {};
  auto grid = file.substr(kGridOffset, kGridLength);
  LayoutState st;
  bool found = false;
  for (bool spacing : {false, true}) {
    for (bool scroll : {false, true}) {
      if (!found && grid == *gridText(spacing, scroll)) {
        st.spacing = spacing;
        st.scroll = scroll;
        found = true;
      }
    }
  }
  if (!found) return {};
  auto name = file.substr(kNameOffset, kNameLength);
  // Both regions must agree on spacing; a mixed pair gives the default, unsupported state.
  if (name != (st.spacing ? kNameTwoLines : kNameElide)) return {};

  // Undoing both settings first lets one digest cover all four combinations, while a change to any
  // other byte still alters it.
  std::string released(file);
  put(released, kGridOffset, *gridText(false, false));
  put(released, kNameOffset, kNameElide);
  st.supported = !expectedDigest.empty() && sha256Hex(released) == expectedDigest;
  return st;
}

LayoutState readLayout(std::string_view file) { return readLayout(file, releasedDigest()); }

Result<std::string> withLayout(std::string_view file, bool spacing, bool scroll) {
  auto grid = gridText(spacing, scroll);
  if (!grid) return fail(grid.error());
  if (file.size() < kLayoutMinSize) return fail(Error::internal("file too short for the menu layout"));
  std::string out(file);
  put(out, kGridOffset, *grid);
  put(out, kNameOffset, spacing ? kNameTwoLines : kNameElide);
  return out;
}

}  // namespace iw::tools
