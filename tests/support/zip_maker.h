#pragma once
// Builds .zip files in memory for tests, with the real zip library: plain
// and nested entries, folders, Unix modes (a symbolic link), stored or
// deflated content, and large runs of zeros made without holding them.
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace iw::test {

struct ZipItem {
  std::string name;
  std::string content;
  bool directory = false;
  std::uint32_t unixMode = 0;  ///< e.g. 0120777 for a symbolic link; 0: the default
  bool store = false;          ///< stored, not deflated (so the content is visible in the bytes)
  std::uint64_t zeros = 0;     ///< when > 0: the content is this many zero bytes
};

namespace detail {
struct Zeros {
  std::uint64_t size, pos = 0;
};
inline zip_int64_t zerosSource(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      z->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto n = std::min<std::uint64_t>(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_FREE:
      delete z;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return 0;
  }
}
}  // namespace detail

/// The bytes of a zip holding `items` in order; empty on failure.
inline std::string makeZip(const std::vector<ZipItem>& items) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) return "";
  for (const auto& it : items) {
    zip_int64_t idx;
    if (it.directory) {
      idx = zip_dir_add(za, it.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* s = it.zeros ? zip_source_function(za, detail::zerosSource, new detail::Zeros{it.zeros})
                                 : zip_source_buffer(za, it.content.data(), it.content.size(), 0);
      idx = zip_file_add(za, it.name.c_str(), s, ZIP_FL_ENC_RAW);
      if (idx < 0) zip_source_free(s);
    }
    if (idx < 0) {
      zip_discard(za);
      zip_source_free(src);
      return "";
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (it.store) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
    if (it.zeros) zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9);  // the smallest zip
    if (it.unixMode) zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, it.unixMode << 16);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    zip_source_free(src);
    return "";
  }
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
    out.resize(st.size);
    auto n = zip_source_read(src, out.data(), out.size());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    zip_source_close(src);
  }
  zip_source_free(src);
  return out;
}

/// Replaces every occurrence of `from` in the zip's bytes by `to` (same length).
inline std::string patchBytes(std::string zip, const std::string& from, const std::string& to) {
  for (auto at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size()))
    zip.replace(at, from.size(), to);
  return zip;
}

/// The first 20 bytes of an ELF program for the given machine number.
inline std::string elfHead(std::uint16_t machine) {
  std::string h =
      "\x7f"
      "ELF\x02\x01\x01";
  h.resize(18, '\0');
  h += static_cast<char>(machine & 0xff);
  h += static_cast<char>(machine >> 8);
  return h + std::string(40, '\x01');
}

}  // namespace iw::test
