// Fuzzes the checks of an app's zip: any bytes through appFiles, then the
// manifest and a bounded read of every entry the map keeps (so damaged
// compressed data and checksums are exercised too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/appfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = iw::apps::appFiles(bytes);
  if (!map) return 0;
  (void)iw::apps::manifestOf(*map);
  int entries = 0;
  for (const auto& [path, entry] : map->files) {
    if (++entries > 64) break;
    iw::apps::EntryReader reader(*map, entry);
    char buf[4096];
    std::size_t total = 0;
    for (long n; total < (1u << 16) && (n = reader.read(buf, sizeof buf)) > 0;)
      total += static_cast<std::size_t>(n);
  }
  return 0;
}
