#pragma once
// Backup and restore of every app folder: the texts and tablet commands
// they are made of, and the restore of a cleaned archive onto the tablet.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/backup_clean.h"
#include "core/context.h"
#include "core/error.h"

namespace iw::apps {

namespace msg {
inline constexpr const char* cantRead = "Couldn't read that file.";
inline constexpr const char* noRoom = "This computer has no room to prepare the restore.";
inline constexpr const char* couldntRestore =
    "Couldn't restore the apps. Check the tablet is still connected and has free space, then try again.";
inline constexpr const char* backupNotConnected =
    "Not connected to the tablet. Go back, reconnect and try again.";
inline constexpr const char* backupNotStarted = "Couldn't start the backup.";
inline constexpr const char* noAppsToBackUp = "There are no apps on the tablet to back up.";
}  // namespace msg

/// "Inkwren-Apps-Backup-YYYY-MM-DD.tar.gz" with the computer's local date.
std::string backupFileName(std::chrono::system_clock::time_point now);

/// The exit status of the backup command when `appDir` does not exist.
inline constexpr int kNoAppsFolder = 3;

/// The tablet command whose output is the backup of `appDir`.
std::string backupCommand(std::string_view appDir);

/// The tablet command that prints the KiB available where `appDir` lives.
std::string freeSpaceCommand(std::string_view appDir);

/// The refusal of `what` ("this backup", "this app") of `total` bytes when the
/// free-space command's output says the tablet has too little room (a 50 MiB
/// margin); nothing when there is room or the output holds no number.
std::optional<Error> spaceCheck(std::string_view dfOutput, std::uint64_t total,
                                std::string_view what = "this backup");

/// The hidden staging folder of a restore into `appDir`.
std::string stagingFolder(std::string_view appDir);

/// Removes the staging folder of a restore that failed. The folder is first
/// renamed, so that a restore script still running on the tablet (its link
/// lost, its page gone) either has already taken it for the swap, which then
/// goes on untouched, or finds it gone and stops before changing any app.
std::string stagingCleanup(std::string_view appDir);

/// The restore script for `appDir`: unpacks the cleaned archive on its
/// standard input into the staging folder, then swaps the apps in.
std::string restoreScript(std::string_view appDir);

/// An open file read from where it stands, as a source.
ByteSource fileSource(std::FILE* file);

/// Restores the backup upload in `upload` (read from its start), which the
/// first pass found to hold `surveyed`: the free-space check, then the
/// archive (a plain one as it is and checked again on the way, any other
/// cleaned) sent as the tablet unpacks it into staging, and the swap.
/// Returns the restored item names. Errors are friendly.
Result<std::vector<std::string>> restoreUpload(const Context& ctx, std::FILE* upload,
                                               const CleanedBackup& surveyed);

}  // namespace iw::apps
