/*
 * Creates temporary files through mkstemps and hands each to the shared registry once it is open
 * as a stream.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/tempfile.h"

namespace iw::platform {

Result<std::FILE*> createTempFile(const std::string& prefix, const std::string& suffix,
                                  std::filesystem::path& path) {
  std::string name = (tempDir() / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // Replaces the six X characters in buf and needs the suffix length to find them; the file is
  // created by this same call, so no existing one is reused.
  int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));  // mode 0600
  if (fd < 0) return fail(Error::internal(std::string("temporary file: ") + std::strerror(errno)));
  path = buf.data();
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    ::close(fd);
    // Not yet remembered, so it must be removed here.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return fail(Error::internal("temporary file: fdopen failed"));
  }
  rememberTempFile(path);
  return f;
}

bool ownRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace iw::platform
