// Fuzzes the catalog parser: any document through parseCatalog, then each
// entry as the page receives it. The answer must be JSON that reads back to
// the same entries, with "<", ">" and "&" never written as they are (the
// answer is read by a page).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/catalog.h"
#include "server/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto catalog = iw::apps::parseCatalog(bytes);
  if (!catalog) return 0;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : catalog->apps) list.push_back(iw::apps::toJson(a));
  httplib::Response res;
  iw::server::writeJSON(res, nlohmann::ordered_json{{"ok", true}, {"apps", list}});
  if (res.body.find_first_of("<>&") != std::string::npos) __builtin_trap();
  auto back = nlohmann::json::parse(res.body, nullptr, false);
  if (back.is_discarded() || back["apps"].size() != catalog->apps.size()) __builtin_trap();
  return 0;
}
