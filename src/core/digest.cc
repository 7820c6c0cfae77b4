/*
 * Hashes a byte string with OpenSSL's one-shot digest call; the 32 digest bytes become 64
 * hexadecimal digits.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include "core/hex.h"

namespace iw {

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace iw
