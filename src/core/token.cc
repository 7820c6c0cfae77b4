#include "core/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace iw {

std::string makeToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool sameToken(std::string_view given, std::string_view token) {
  if (token.empty()) return false;
  if (given.size() != token.size()) {
    // Compare the token with itself so a wrong length costs the same time.
    CRYPTO_memcmp(token.data(), token.data(), token.size());
    return false;
  }
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace iw
