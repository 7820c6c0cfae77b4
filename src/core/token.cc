#include "core/token.h"

#include <openssl/crypto.h>

#include "core/hex.h"
#include "platform/platform.h"

namespace iw {

std::string makeToken() {
  unsigned char bytes[16];
  if (!platform::randomBytes(bytes, sizeof bytes)) return {};
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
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
