/*
 * Starts from the program's own version and adds "latest" and "url" together or not at all, so
 * neither appears alone.
 */
#include "care/about.h"

#include "core/version.h"

namespace iw::care {

nlohmann::json aboutAnswer(std::string_view own, const std::optional<newestRelease>& newest) {
  nlohmann::json j{{"ok", true}, {"version", own}};
  if (newest && !newest->version.empty() && own != "dev" && cmpVersion(newest->version, own) > 0) {
    j["latest"] = newest->version;
    j["url"] = newest->url;
  }
  return j;
}

}  // namespace iw::care
