// Windows: the data-protection API seals the bytes for the current Windows
// user on this computer (no description, no extra entropy, no prompt, flags 0).
#include <windows.h>

#include <dpapi.h>

#include <string>
#include <system_error>

#include "platform/secret.h"

namespace iw::platform {
namespace {

// Passes the bytes through the Windows data-protection calls, with blobOver lending them the
// caller's memory without a copy. Each call allocates its own output, which is copied into a
// string and then released with LocalFree.
DATA_BLOB blobOver(std::string_view bytes) {
  DATA_BLOB b{};
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

// Must run straight after the failed call, before another one replaces the error code.
Error lastError(const char* what) {
  return Error::internal(std::string(what) +
                         " failed: " + std::system_category().message(static_cast<int>(GetLastError())));
}

}  // namespace

Result<std::string> sealForUser(std::string_view plain) {
  DATA_BLOB in = blobOver(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return fail(lastError("CryptProtectData"));
  }
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

Result<std::string> unsealForUser(std::string_view sealed) {
  DATA_BLOB in = blobOver(sealed);
  DATA_BLOB out{};
  // Also fails when the data was altered or sealed for another user.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return fail(lastError("CryptUnprotectData"));
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's buffer holds the opened secret, so it is wiped before it is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace iw::platform
