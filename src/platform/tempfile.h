#pragma once
// Temporary files that hold a request's data on this computer's disk. Every
// file made here is remembered until it is removed, so that quitting removes
// those still open, and a later start removes what a run that ended abruptly
// left behind.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace iw::platform {

/// Creates a new file in the system's temporary folder, named prefix + a
/// unique part + suffix, readable and writable by the owner only, and opens
/// it for reading and writing. The caller closes it and removes it with
/// removeTempFile.
Result<std::FILE*> createTempFile(const std::string& prefix, const std::string& suffix,
                                  std::filesystem::path& path);

/// Removes a file made by createTempFile (closed or not) and forgets it.
void removeTempFile(const std::filesystem::path& path);

/// Removes every file made by createTempFile and not yet removed (at quit).
void removeTempFiles();

/// Removes the files in the temporary folder that a createTempFile with this
/// prefix and suffix made in an earlier run: this user's regular files whose
/// unique part is 6 to 16 letters and digits, and that this run did not make.
/// Returns how many were removed.
int removeLeftoverTempFiles(const std::string& prefix, const std::string& suffix);

/// Whether `path` (a temporary file of ours by its name) is this user's own
/// regular file, not a link.
bool ownRegularFile(const std::filesystem::path& path);

/// Remembers a file createTempFile made.
void rememberTempFile(const std::filesystem::path& path);

}  // namespace iw::platform
