#pragma once
// Start-up settings from the command line and the INKWREN_* environment:
// pure functions, so every rule can be tried from a table of cases.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace iw {

/// What the command line asks of this start, beyond the shared settings.
struct Options {
  std::string addr = "127.0.0.1:0";  ///< -addr: where the page is served
  bool noBrowser = false;            ///< -no-browser
};

/// The outcome of reading the command line and the environment.
struct StartUp {
  Settings settings;
  Options options;
  std::optional<int> exitNow;  ///< set: print `message` to stderr and exit with it
  std::string message;         ///< usage text (with the error first, if any)
};

/// Looks up an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

/// Reads INKWREN_* from `env` and the options from `args` (without the
/// program name), as a start of `program` would. The token is taken from
/// INKWREN_TOKEN only; left empty otherwise for the caller to make.
StartUp parseStartUp(const std::vector<std::string>& args, const EnvLookup& env,
                     std::string_view program = "inkwren-installer");

/// Reads a duration such as "40s", "1m30s", "1.5h", "250ms", "0"; nothing when
/// the text is not a duration (empty included). Negative durations are read.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace iw
