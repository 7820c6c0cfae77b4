// Fuzzes the install stream: any zip bytes through the app checks, then the
// tar stream the tablet unpacks, read back with libarchive. Whatever the zip
// holds, the stream may hold only plain files and folders with clean
// relative names, permissions within 0777 and owner 0.
#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/appfiles.h"
#include "apps/tarstream.h"

namespace {

// A relative name without empty, "." or ".." segments, without "\" or
// control characters (a trailing "/" of a folder aside).
bool cleanName(std::string_view name, bool dir) {
  if (dir && name.ends_with("/")) name.remove_suffix(1);
  if (name.empty() || name.starts_with("/")) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
  std::size_t at = 0;
  for (;;) {
    auto end = name.find('/', at);
    auto part = name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = iw::apps::appFiles(bytes);
  if (!map) return 0;
  // The unpacked size stays small for fuzz inputs; a bomb is cut short here.
  std::uint64_t total = 0;
  for (const auto& [path, entry] : map->files) total += entry.size;
  if (total > (std::uint64_t{8} << 20)) return 0;

  iw::apps::TarStream tar(*map, "1.0", "endtoken", 0);
  std::string stream;
  char buf[65536];
  for (;;) {
    auto n = tar.read(buf, sizeof buf);
    if (!n) return 0;  // a damaged entry: the stream stops, nothing is unpacked
    if (*n == 0) break;
    stream.append(buf, *n);
  }

  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  check(archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK);
  struct archive_entry* e = nullptr;
  int r;
  bool sawEnd = false;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    check(!sawEnd);  // the end entry is the last
    const char* name = archive_entry_pathname(e);
    check(name != nullptr);
    const auto type = archive_entry_filetype(e);
    check(type == AE_IFREG || type == AE_IFDIR);
    check(cleanName(name, type == AE_IFDIR));
    check((archive_entry_perm(e) & ~0777) == 0);
    check(archive_entry_uid(e) == 0 && archive_entry_gid(e) == 0);
    check(archive_entry_hardlink(e) == nullptr && archive_entry_symlink(e) == nullptr);
    sawEnd = std::string_view(name) == iw::apps::kEndEntry;
  }
  check(r == ARCHIVE_EOF);
  check(sawEnd);
  archive_read_free(a);
  return 0;
}
