#pragma once
// AppLoad's menu layout: two short stretches of QML text inside its
// extension file appload.so, rewritten in place at the same length. Only the
// one build the offsets belong to (AppLoad 0.6.0) is ever changed, proved by
// a SHA-256 of the file with both stretches put back as released.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace iw::tools {

inline constexpr std::size_t kGridOffset = 248931;
inline constexpr std::size_t kGridLength = 83;
inline constexpr std::size_t kNameOffset = 249975;
inline constexpr std::size_t kNameLength = 22;
/// A file shorter than this (the end of the name region) is never recognised.
inline constexpr std::size_t kLayoutMinSize = kNameOffset + kNameLength;

inline constexpr std::string_view kNameElide = "elide: Text.ElideRight";
inline constexpr std::string_view kNameTwoLines = "maximumLineCount: 2   ";

/// The grid region's text for these settings, padded with spaces to 83
/// bytes, or the error "layout text too long".
Result<std::string> gridText(bool spacing, bool scroll);

struct LayoutState {
  bool spacing = false;
  bool scroll = false;
  bool supported = false;
};

/// The settings found in an appload.so, and whether it is the build the
/// tweak was made for (its digest with both regions as released equals
/// expectedDigest; an empty expected digest recognises nothing).
LayoutState readLayout(std::string_view file, std::string_view expectedDigest);
/// The same against the digest this program was built with.
LayoutState readLayout(std::string_view file);

/// A copy of file with both regions set for these settings (same length).
Result<std::string> withLayout(std::string_view file, bool spacing, bool scroll);

/// The digest this program was built with (empty: the tweak is off).
std::string_view releasedDigest();

/// The settings of the tablet's appload.so, or the read error.
Result<LayoutState> layoutState(const Context& ctx);

/// Changes the settings on the tablet: digest-checked upload to a temporary
/// name of its own, renamed into place; a backup of the file before its first
/// change. One change at a time: a second is refused while one runs. Errors
/// are friendly.
Status setLayout(const Context& ctx, bool spacing, bool scroll);

}  // namespace iw::tools
