#pragma once
// Lowercase hexadecimal text of bytes (tokens, stored keys).
#include <string>
#include <string_view>

namespace iw {

/// Two lowercase hexadecimal digits per byte, high half first.
inline std::string hexLower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace iw
