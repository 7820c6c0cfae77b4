#include <windows.h>

#include <cstdio>
#include <random>

#include "platform/platform.h"
#include "platform/tempfile.h"

namespace iw::platform {

Result<std::FILE*> createTempFile(const std::string& prefix, const std::string& suffix,
                                  std::filesystem::path& path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 20; ++attempt) {
    char unique[17];
    std::snprintf(unique, sizeof unique, "%08x%08x", rd(), rd());
    auto p = tempDir() / std::filesystem::u8path(prefix + unique + suffix);
    // CREATE_NEW fails when the name is taken: no other file is ever opened.
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(Error::internal("temporary file: error " + std::to_string(GetLastError())));
    }
    CloseHandle(h);
    std::FILE* f = _wfopen(p.wstring().c_str(), L"w+b");
    if (!f) {
      DeleteFileW(p.wstring().c_str());
      return fail(Error::internal("temporary file: cannot open"));
    }
    path = p;
    rememberTempFile(path);
    return f;
  }
  return fail(Error::internal("temporary file: no free name"));
}

// The temporary folder on Windows is the user's own: a regular file there
// (not a link or junction) is taken as this user's.
bool ownRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::is_regular_file(st);
}

}  // namespace iw::platform
