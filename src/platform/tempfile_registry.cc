// The temporary files this run made, kept so that quitting (which ends the
// process without unwinding) can still remove them; and the removal of an
// earlier run's leftovers, by our own name pattern in the temporary folder.
#include <mutex>
#include <set>

#include "platform/platform.h"
#include "platform/tempfile.h"

namespace iw::platform {
namespace {

namespace fs = std::filesystem;

std::mutex mu;
std::set<fs::path>& live() {
  static std::set<fs::path> paths;
  return paths;
}

bool uniquePart(std::string_view s) {
  if (s.size() < 6 || s.size() > 16) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

void rememberTempFile(const fs::path& path) {
  std::lock_guard lock(mu);
  live().insert(path);
}

void removeTempFile(const fs::path& path) {
  {
    std::lock_guard lock(mu);
    live().erase(path);
  }
  std::error_code ec;
  fs::remove(path, ec);
}

void removeTempFiles() {
  std::lock_guard lock(mu);
  for (const auto& p : live()) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  live().clear();
}

int removeLeftoverTempFiles(const std::string& prefix, const std::string& suffix) {
  int removed = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tempDir(), ec)) {
    auto name = e.path().filename().u8string();
    std::string_view n(reinterpret_cast<const char*>(name.data()), name.size());
    if (n.size() <= prefix.size() + suffix.size() || !n.starts_with(prefix) || !n.ends_with(suffix)) continue;
    if (!uniquePart(n.substr(prefix.size(), n.size() - prefix.size() - suffix.size()))) continue;
    {
      std::lock_guard lock(mu);
      if (live().contains(e.path())) continue;
    }
    if (!ownRegularFile(e.path())) continue;
    std::error_code rm;
    if (fs::remove(e.path(), rm)) ++removed;
  }
  return removed;
}

}  // namespace iw::platform
