#pragma once
// The about call: the program's own version, and the newest published one
// when it is newer.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace iw::care {

/// The newest published release, when the catalog could be read.
struct newestRelease {
  std::string version;
  std::string url;
};

/// {"ok": true, "version": own}, plus "latest" and "url" when newest names a
/// version newer than own (never for the development version "dev").
nlohmann::json aboutAnswer(std::string_view own, const std::optional<newestRelease>& newest);

}  // namespace iw::care
