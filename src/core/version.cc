#include "core/version.h"

#include <charconv>
#include <cstdint>

namespace iw {
namespace {

// The piece of `text` before the next "." (the rest after it), and whether
// there was one at all.
struct Pieces {
  std::string_view rest;
  bool more = true;

  std::uint64_t next() {
    if (!more) return 0;
    auto dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
      more = false;
      rest = {};
    } else {
      rest.remove_prefix(dot + 1);
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
    return n;
  }
};

}  // namespace

int cmpVersion(std::string_view a, std::string_view b) {
  Pieces pa{a}, pb{b};
  while (pa.more || pb.more) {
    std::uint64_t x = pa.next(), y = pb.next();
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace iw
