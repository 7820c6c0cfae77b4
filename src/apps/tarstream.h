#pragma once
// The tar stream of an app, produced piece by piece as the tablet reads it,
// so that memory stays bounded whatever the zip expands to: a folder entry
// for every folder, each file of the file map read straight from the zip,
// the version marker, and last an end entry whose content only the program
// knows, which tells the tablet that the whole stream arrived.
#include <archive.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "apps/appfiles.h"
#include "core/error.h"

struct archive;

namespace iw::apps {

/// Name of the last entry of the stream, inside the staging folder.
inline constexpr std::string_view kEndEntry = ".iw-complete";
/// Name of the version marker in an app's folder.
inline constexpr std::string_view kVersionFile = ".inkwren-version";

/// Every folder that holds a file of `files`, at every level, in byte order.
std::vector<std::string> foldersOf(const std::map<std::string, ZipEntry>& files);

class TarStream {
 public:
  /// `map` must outlive the stream. `version` goes into the marker (with a
  /// line feed), `endToken` into the end entry; every entry gets time `now`.
  TarStream(const FileMap& map, std::string version, std::string endToken, std::time_t now);
  ~TarStream();
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;

  /// Fills up to cap bytes of the stream; 0 at its end. A zip entry that
  /// cannot be read whole gives the friendly "The app's zip file is damaged.".
  Result<std::size_t> read(char* buf, std::size_t cap);

 private:
  Status step();
  Status writeHeader(const std::string& name, bool dir, int mode, std::uint64_t size);
  Status writeSmallFile(const std::string& name, int mode, const std::string& content);
  Status archiveError(const char* what);
  static la_ssize_t onWrite(struct archive*, void* self, const void* data, std::size_t n);

  const FileMap& map_;
  std::string version_, endToken_;
  std::time_t now_;
  struct archive* ar_ = nullptr;
  std::string pending_;
  std::size_t pendingPos_ = 0;

  std::vector<std::string> folders_;
  std::size_t nextFolder_ = 0;
  std::map<std::string, ZipEntry>::const_iterator nextFile_;
  std::unique_ptr<EntryReader> current_;
  std::uint64_t left_ = 0;  ///< bytes of the current file still to copy
  enum class Phase { folders, files, marker, end, close, done } phase_ = Phase::folders;
};

}  // namespace iw::apps
