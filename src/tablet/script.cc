// Text rules every tablet script goes through: quoting, folder moves, system root.
#include "core/settings.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty search text would match without moving pos, and the loop would never end.
  if (from.empty() || from == to) return s;
  std::string out;
  std::size_t pos = 0;
  for (auto hit = s.find(from); hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out.append(to);
    // Continues behind the match in the source, so inserted text isn't searched again: "a" to "aa"
    // turns "aba" into "aabaa".
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace

std::string shq(std::string_view text) {
  std::string r = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      r += "'\\''";
    } else {
      r += c;
    }
  }
  r += '\'';
  return r;
}

std::string tabletScript(std::string_view script) {
  std::string s = replaceAll(std::string(script), "/home/root/xovi", settings().xoviDir);
  s = replaceAll(std::move(s), "/home/root/.vellum", settings().vellumDir);
  return withSysroot(s);
}

std::string withSysroot(std::string_view script) {
  const std::string& root = settings().sysroot;
  if (root.empty()) return std::string(script);
  // Set ahead of the script so that its lines can use them; a root of /r gives ROOTFS='/r/rootfs'.
  return "SYSROOT=" + shq(root) + "\nROOTFS=" + shq(root + "/rootfs") + "\n" + std::string(script);
}

}  // namespace iw::tablet
