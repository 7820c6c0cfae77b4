#pragma once
// The two name patterns of apps: ids that the program gives an app (and its
// folder), and the wider folder names it lists, removes and restores.
#include <string_view>

namespace iw {

/// 1 to 64 of a-z 0-9 . _ -, the first a letter or a digit.
bool appIDRule(std::string_view id);

/// 1 to 100 of A-Z a-z 0-9 . _ space -, the first a letter or a digit
/// (so never a hidden name).
bool folderNameRule(std::string_view name);

}  // namespace iw
