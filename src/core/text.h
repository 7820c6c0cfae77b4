#pragma once
// Small text helpers every area uses on what the tablet, the browser and
// files say: whitespace trimmed off, text split into lines.
#include <string_view>
#include <vector>

namespace iw::text {

/// Space, tab, CR, LF, vertical tab and form feed.
inline constexpr std::string_view kSpace = " \t\r\n\v\f";

/// Whether a and b are equal when ASCII letters are compared without regard to case.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

/// `s` without leading and trailing whitespace.
constexpr std::string_view trimmed(std::string_view s) {
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

/// Calls f with each LF-separated line of `text` (a CR before the LF stays);
/// text that ends with LF has no empty line after it.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

/// The lines of `text` as forEachLine gives them.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  forEachLine(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

}  // namespace iw::text
