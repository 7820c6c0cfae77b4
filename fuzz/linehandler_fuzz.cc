// A step's script output, fed line by line to the stream line handler: any
// bytes a tablet prints must come out as protocol lines without a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "care/linehandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  iw::care::stepScratch scratch;
  size_t written = 0;
  iw::care::emitter emit([&](std::string_view line) {
    // A protocol line never holds a line feed of its own.
    if (line.find('\n') != std::string_view::npos) __builtin_trap();
    written += line.size();
  });
  while (!text.empty()) {
    auto nl = text.find('\n');
    iw::care::handleLine(text.substr(0, nl), scratch, emit);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return 0;
}
