#pragma once
// Comparing dotted version texts such as "3.22.0.5".
#include <string_view>

namespace iw {

/// -1, 0 or 1 as a is older than, the same as or newer than b, compared
/// number by number; a missing or non-numeric piece counts as 0, so "3.22"
/// equals "3.22.0.0" and "3.22a" compares like "3.0".
int cmpVersion(std::string_view a, std::string_view b);

}  // namespace iw
