#pragma once
// The tablet's two software partitions: reading them, deciding whether a
// switch is allowed, and switching the boot setting after a safety check.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::versions {

/// Switching is offered only between versions this new or newer.
inline constexpr std::string_view kSwitchThreshold = "3.22";

/// Why no switch is offered while an update is written to the other partition.
inline constexpr std::string_view kWritingReason =
    "The tablet is writing a software update to its other partition right now. Let it finish and restart "
    "the tablet, then try again.";

struct osPart {
  std::string label;  ///< "A" for partition 2, "B" for 3
  int number = 0;
  std::string version;  ///< empty when none could be read
  bool running = false;
  bool nextBoot = false;
  std::string appload;  ///< "yes", "no", or "" when Vellum gave no answer
};

struct osInfo {
  std::optional<std::vector<osPart>> parts;  ///< none when the running partition can't be told
  bool updatePending = false;
  bool canSwitch = false;
  std::string reason;
};

/// The partitions and the switch decision from the partition script's
/// key=value output (AppLoad support left "").
osInfo deriveOsInfo(std::string_view output);

/// "yes", "no" or "" from the output of the Vellum support script.
std::string apploadAnswer(std::string_view output);

nlohmann::ordered_json toJson(const osInfo& info);

/// Reads both partitions and asks Vellum about each version. The error is
/// only that of the first script; everything else is inside the value.
Result<osInfo> readOsInfo(const Context& ctx);

/// Makes partition `number` start next after its safety check, then restarts
/// the tablet when `reboot`. Errors carry text for the user.
Status switchOS(const Context& ctx, int number, bool reboot);

/// The error of a failed switch script, from its output.
Error switchError(std::string_view output);

}  // namespace iw::versions
