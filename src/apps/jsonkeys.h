#pragma once
// Reading JSON documents from outside (the catalog, app manifests) the way
// their writers expect: keys matched without regard to letter case, the
// last matching key of the document winning.
#include <nlohmann/json.hpp>
#include <string_view>

namespace iw::apps {

/// The value of the last member of `obj` whose key equals `key` without
/// regard to ASCII letter case; null when `obj` is not an object or has none.
inline const nlohmann::ordered_json* findKey(const nlohmann::ordered_json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(k[i]) == lower(key[i]);
    }
    if (same) found = &it.value();
  }
  return found;
}

}  // namespace iw::apps
