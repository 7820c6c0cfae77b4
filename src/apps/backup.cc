// The texts and tablet commands of backup and restore.
#include "apps/backup.h"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <charconv>

#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::apps {
namespace {

constexpr std::uint64_t kMarginKiB = 51200;  // 50 MiB kept free beside the apps

// The folder that holds `dir` (lexically, as the tablet's dirname would).
std::string parentFolder(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  auto slash = dir.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(dir.substr(0, slash));
}

}  // namespace

std::string backupFileName(std::chrono::system_clock::time_point now) {
  return fmt::format("Inkwren-Apps-Backup-{:%Y-%m-%d}.tar.gz",
                     fmt::localtime(std::chrono::system_clock::to_time_t(now)));
}

// The session merges standard error into the output: the command's own
// messages are dropped so that only tar's archive reaches the download. A
// missing apps folder ends it with kNoAppsFolder and no output.
std::string backupCommand(std::string_view appDir) {
  return "exec 2>/dev/null; cd " + tablet::shq(appDir) + " || exit " + std::to_string(kNoAppsFolder) +
         "; tar -czf - --exclude='./.iw-*' .";
}

std::string freeSpaceCommand(std::string_view appDir) {
  return "df -kP " + tablet::shq(parentFolder(appDir)) + " 2>/dev/null | awk 'END{print $4}'";
}

std::optional<Error> spaceCheck(std::string_view dfOutput, std::uint64_t total, std::string_view what) {
  auto first = dfOutput.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  dfOutput.remove_prefix(first);
  std::uint64_t freeKiB = 0;
  auto [end, ec] = std::from_chars(dfOutput.data(), dfOutput.data() + dfOutput.size(), freeKiB);
  if (ec != std::errc() || freeKiB == 0) return std::nullopt;
  if (freeKiB >= total / 1024 + kMarginKiB) return std::nullopt;
  return Error::user(
      fmt::format("The tablet doesn't have enough free space for {} (it needs about {} MB, the tablet has {} "
                  "MB free).",
                  what, total / 1048576 + 50, freeKiB / 1024));
}

std::string stagingFolder(std::string_view appDir) { return std::string(appDir) + "/.iw-restore"; }

std::string stagingCleanup(std::string_view appDir) {
  auto dead = tablet::shq(std::string(appDir) + "/.iw-restore-dead");
  return "mv -f " + tablet::shq(stagingFolder(appDir)) + " " + dead + " 2>/dev/null; rm -rf " + dead;
}

std::string restoreScript(std::string_view appDir) {
  return tablet::script("apps", "restore", {{"APPDIR", std::string(appDir)}});
}

}  // namespace iw::apps
