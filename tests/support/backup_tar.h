#pragma once
// Small tar archives made with libarchive for the backup tests: members
// described by a table, written as a tar (optionally in gzip), the members
// of an archive read back, and a gzip bomb.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace iw::test {

struct Member {
  Member() = default;
  Member(std::string n, char k = 'f', unsigned m = 0644, std::string c = "")
      : name(std::move(n)), kind(k), mode(m), content(std::move(c)) {}

  std::string name;
  char kind = 'f';  ///< f file, d folder, l symbolic link, h hard link, c device, p FIFO
  unsigned mode = 0644;
  std::string content;  ///< file content, or the link's target
  std::int64_t mtime = 1700000000;
  std::int64_t uid = 1000;  ///< owner and group id
  std::string owner;        ///< read back: owner and group names, "user:group"
};

/// Opens the archive writer a for writing into out.
inline void openInto(archive* a, std::string& out) {
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* o, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
}

/// A tar of the members, in gzip when gzip is set (gnutar format when gnu).
inline std::string makeTar(const std::vector<Member>& members, bool gzip = true, bool gnu = false) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  if (gnu)
    archive_write_set_format_gnutar(a);
  else
    archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  openInto(a, out);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, m.mtime, 0);
    archive_entry_set_uid(e, m.uid);
    archive_entry_set_gid(e, m.uid);
    archive_entry_set_uname(e, "someone");
    unsigned type = m.kind == 'd'   ? AE_IFDIR
                    : m.kind == 'l' ? AE_IFLNK
                    : m.kind == 'c' ? AE_IFCHR
                    : m.kind == 'p' ? AE_IFIFO
                                    : AE_IFREG;
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, m.mode);
    if (m.kind == 'l') archive_entry_set_symlink(e, m.content.c_str());
    if (m.kind == 'h') archive_entry_set_hardlink(e, m.content.c_str());
    if (m.kind == 'c') archive_entry_set_rdev(e, 0x0103);
    if (m.kind == 'f') archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
    archive_write_header(a, e);
    if (m.kind == 'f') archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

/// `data` as one complete gzip member at level 9.
inline std::string gzipMember(const std::string& data) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "9");
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the member
  openInto(a, out);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

/// One 512-byte tar header, written field by field: a regular file of
/// `size` bytes owned by 0:0 in the POSIX ustar form unless changed.
struct RawHeader {
  std::string name;
  char type = '0';
  std::uint64_t size = 0;
  unsigned mode = 0644;
  unsigned uid = 0;          ///< owner and group id
  std::string uname;         ///< owner and group name
  std::string link;          ///< the link name field
  std::string prefix;        ///< the ustar name prefix field
  bool gnuMagic = false;     ///< "ustar  " as GNU tar and BusyBox write it
  bool base256Size = false;  ///< the size in GNU's base-256 form
  bool badSum = false;       ///< a checksum one off
};

inline std::string rawHeader(const RawHeader& r) {
  std::string h(512, '\0');
  std::memcpy(h.data(), r.name.data(), std::min<std::size_t>(r.name.size(), 100));
  std::snprintf(&h[100], 8, "%07o", r.mode);
  std::snprintf(&h[108], 8, "%07o", r.uid);
  std::snprintf(&h[116], 8, "%07o", r.uid);
  std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(r.size));
  if (r.base256Size) {
    std::memset(&h[124], 0, 12);
    h[124] = static_cast<char>(0x80);
    h[135] = static_cast<char>(r.size);
  }
  std::snprintf(&h[136], 12, "%011o", 1700000000u);
  std::memset(&h[148], ' ', 8);
  h[156] = r.type;
  std::memcpy(&h[157], r.link.data(), std::min<std::size_t>(r.link.size(), 100));
  if (r.gnuMagic) {
    std::memcpy(&h[257], "ustar  ", 8);
  } else {
    std::memcpy(&h[257], "ustar", 6);
    std::memcpy(&h[263], "00", 2);
  }
  std::memcpy(&h[265], r.uname.data(), std::min<std::size_t>(r.uname.size(), 32));
  std::memcpy(&h[297], r.uname.data(), std::min<std::size_t>(r.uname.size(), 32));
  std::memcpy(&h[345], r.prefix.data(), std::min<std::size_t>(r.prefix.size(), 155));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // six digits, a NUL, and the space already there
  std::snprintf(&h[148], 7, "%06o", sum + (r.badSum ? 1 : 0));
  return h;
}

/// The 512-byte ustar header of a regular file of `size` bytes.
inline std::string ustarHeader(const std::string& name, std::uint64_t size) {
  RawHeader r;
  r.name = name;
  r.size = size;
  return rawHeader(r);
}

/// A .tar.gz of the app "bomb" holding `gib` files of 1 GiB of zeros, about
/// 1 MiB per GiB: gzip members at level 9 one after the other (which gzip
/// readers take as one stream), the member of 1 MiB of zeros made once and
/// repeated, so that a bomb of many GiB is built in well under a second.
inline std::string gzipBomb(int gib) {
  const std::string mib = gzipMember(std::string(1u << 20, '\0'));
  std::string out;
  out.reserve(static_cast<std::size_t>(gib) * 1024 * (mib.size() + 1));
  for (int i = 0; i < gib; ++i) {
    out += gzipMember(ustarHeader("./bomb/zeros" + std::to_string(i), std::uint64_t{1} << 30));
    for (int j = 0; j < 1024; ++j) out += mib;
  }
  out += gzipMember(std::string(1024, '\0'));  // the archive's end
  return out;
}

/// A .tar.gz of the app "bomb" with one sparse file declaring `size` bytes,
/// of which only the first 512 are stored: a few hundred bytes in all.
inline std::string sparseBomb(std::uint64_t size) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "9");
  archive_write_set_format_pax(a);
  archive_write_set_bytes_in_last_block(a, 1);
  openInto(a, out);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "./bomb/sparse");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  archive_entry_sparse_add_entry(e, 0, 512);
  archive_write_header(a, e);
  const std::string data(512, 'x');
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

/// The members of a .tar.gz; a member named "!error" ends a damaged archive.
inline std::vector<Member> readTar(const std::string& bytes) {
  std::vector<Member> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return {{"!error"}};
  }
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    Member m;
    m.name = archive_entry_pathname(e);
    auto t = archive_entry_filetype(e);
    m.kind = t == AE_IFDIR ? 'd' : t == AE_IFREG ? 'f' : '?';
    m.mode = archive_entry_mode(e) & 07777;
    m.mtime = archive_entry_mtime(e);
    m.uid = archive_entry_uid(e) + archive_entry_gid(e);
    auto* un = archive_entry_uname(e);
    auto* gn = archive_entry_gname(e);
    m.owner = std::string(un ? un : "") + ":" + (gn ? gn : "");
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.content.append(buf, static_cast<size_t>(n));
    out.push_back(m);
  }
  if (rc != ARCHIVE_EOF) out.push_back({"!error"});
  archive_read_free(a);
  return out;
}

}  // namespace iw::test
