#pragma once
// The checks of an app's .zip before anything reaches the tablet: which
// entries form the app, where each goes in the app's folder, and whether the
// program it names was built for the tablet. Works on the zip's bytes in
// memory, which must outlive the file map.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct zip;
struct zip_file;

namespace iw::apps {

/// One entry of the zip: its index in the archive and its uncompressed size.
struct ZipEntry {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
};

/// Relative path inside the app's folder to the zip entry that fills it.
struct FileMap {
  std::shared_ptr<zip> archive;  ///< reads the caller's bytes
  std::map<std::string, ZipEntry> files;
};

/// Reads one entry's content in pieces; the archive's checks (CRC, size)
/// show up as a failed read.
class EntryReader {
 public:
  EntryReader(const FileMap& map, const ZipEntry& entry);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  bool ok() const { return file_ != nullptr; }
  /// Up to n bytes; 0 at the end; -1 on a damaged entry.
  long read(char* buf, std::size_t n);

 private:
  ::zip_file* file_ = nullptr;
};

/// A name as stored with "\" read as "/", cleaned lexically: repeated "/"
/// collapsed, "." segments dropped, "x/.." pairs removed, no trailing "/";
/// leading ".." of a relative name kept; "" becomes ".".
std::string cleanPath(std::string_view name);

/// Checks the zip and builds the file map, laid out by fixLayout. Errors are friendly.
Result<FileMap> appFiles(std::string_view zipBytes);

/// "application" and "id" of the top-level external.manifest.json (at most
/// its first 1 MiB); empty texts when missing or unreadable.
struct Manifest {
  std::string application;
  std::string id;
};
Manifest manifestOf(const FileMap& map);

/// Finds the program the manifest names (moving it out of build/, bin/ or
/// dist/ when needed) and checks that it was built for the tablet.
Result<FileMap> fixLayout(FileMap map);

}  // namespace iw::apps
