#pragma once
// Small helpers for reading the text that tablet scripts print.
#include <string_view>

namespace iw::care {

/// s without surrounding spaces, tabs and line ends.
inline std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

/// Calls f with each line of text, without its line end.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace iw::care
