// The status script's output as the tablet might print it: the record is
// derived and written as JSON without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "care/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto st = iw::care::deriveStatus(text);
  (void)iw::care::toJson(st).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
