#pragma once
// The update compatibility check: does every installed package have a
// release for a coming software version?
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::versions {

struct versionCheck {
  bool compatible = false;
  std::vector<std::string> blocked;  ///< in the order Vellum printed them
  bool fresh = false;                ///< package lists refreshed during the check
};

/// Whether a typed version (already trimmed) looks like one the tablet
/// shows: two to four groups of digits joined by dots.
bool versionTyped(std::string_view version);

/// The answer from the check script's output, or its friendly error.
Result<versionCheck> readCheck(std::string_view output);

/// Runs the check on the tablet for a version that passed versionTyped.
Result<versionCheck> checkVersion(const Context& ctx, const std::string& version);

}  // namespace iw::versions
