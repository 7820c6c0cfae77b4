#pragma once
// Temporary files that hold a request's data on this computer's disk.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace iw::platform {

/// Creates a new file in the system's temporary folder, named prefix + a
/// unique part + suffix, readable and writable by the owner only, and opens
/// it for reading and writing. The caller closes and removes it.
Result<std::FILE*> createTempFile(const std::string& prefix, const std::string& suffix,
                                  std::filesystem::path& path);

}  // namespace iw::platform
