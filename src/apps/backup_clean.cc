// cleanBackup: the uploaded .tar.gz is read member by member with libarchive
// and only regular files and folders under acceptable app names are written
// again, with permission bits only and no owners, into a fresh tar in gzip
// at level 1. Neither side is held in memory: a member's content is copied
// through a fixed buffer.
#include "apps/backup_clean.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <vector>

#include "core/names.h"

namespace iw::apps {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

using ReadHandle = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteHandle = std::unique_ptr<archive, decltype(&archive_write_free)>;
using EntryHandle = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// The upload as libarchive pulls it; remembers the source's own error.
struct Input {
  explicit Input(const ByteSource& s) : source(s) {}
  const ByteSource& source;
  std::vector<char> buf = std::vector<char>(kChunk);
  std::optional<Error> error;
};

la_ssize_t readUpload(archive* a, void* data, const void** out) {
  auto* in = static_cast<Input*>(data);
  auto n = in->source(in->buf.data(), in->buf.size());
  if (!n) {
    in->error = n.error();
    archive_set_error(a, EIO, "upload read failed");
    return -1;
  }
  *out = in->buf.data();
  return static_cast<la_ssize_t>(*n);
}

// The cleaned archive as libarchive writes it; remembers the sink's error.
struct Output {
  explicit Output(const ByteSink& s) : sink(s) {}
  const ByteSink& sink;
  std::optional<Error> error;
};

la_ssize_t writeCleaned(archive* a, void* data, const void* buf, size_t n) {
  auto* out = static_cast<Output*>(data);
  if (auto st = out->sink(std::string_view(static_cast<const char*>(buf), n)); !st) {
    out->error = st.error();
    archive_set_error(a, EIO, "cleaned archive write failed");
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// A lexical clean of a slash-separated path: empty and "." segments dropped,
// ".." removing the segment before it (kept at the start of a relative path,
// dropped at the root), no trailing slash; "." when nothing is left.
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> segs;
  while (!p.empty()) {
    auto slash = p.find('/');
    auto seg = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segs.empty() && segs.back() != "..")
        segs.pop_back();
      else if (!rooted)
        segs.push_back(seg);
      continue;
    }
    segs.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '/';
    out.append(segs[i]);
  }
  return out.empty() ? "." : out;
}

bool failed(int r) { return r < ARCHIVE_WARN; }

}  // namespace

std::optional<std::string> cleanMemberName(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  auto clean = cleanPath(name);
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with("/"))
    return std::nullopt;
  auto first = std::string_view(clean).substr(0, clean.find('/'));
  if (!folderNameRule(first)) return std::nullopt;  // also refuses hidden names
  return clean;
}

Result<CleanedBackup> cleanBackup(const ByteSource& upload, const ByteSink& out) {
  Input in{upload};
  Output sink{out};
  auto notBackup = [&]() -> Result<CleanedBackup> {
    if (in.error) return fail(*in.error);
    if (sink.error) return fail(*sink.error);
    return fail(Error::user(msg::notBackup));
  };

  ReadHandle r(archive_read_new(), archive_read_free);
  WriteHandle w(archive_write_new(), archive_write_free);
  if (!r || !w) return fail(Error::internal("libarchive: out of memory"));
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  if (failed(archive_read_open(r.get(), &in, nullptr, readUpload, nullptr))) return notBackup();
  // Exactly one gzip layer around the tar: a plain tar, or a gzip inside the
  // gzip, is not what the tablet's tar -czf writes.
  if (archive_filter_count(r.get()) != 2 || archive_filter_code(r.get(), 0) != ARCHIVE_FILTER_GZIP)
    return notBackup();

  archive_write_add_filter_gzip(w.get());
  archive_write_set_filter_option(w.get(), "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(w.get());
  archive_write_set_bytes_in_last_block(w.get(), 1);
  if (failed(archive_write_open2(w.get(), &sink, nullptr, writeCleaned, nullptr, nullptr)))
    return notBackup();

  std::set<std::string> items;
  CleanedBackup result;
  std::vector<char> buf(kChunk);
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (failed(rc)) return notBackup();
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (!raw) continue;
    auto name = cleanMemberName(raw);
    if (!name) continue;
    auto type = archive_entry_filetype(e);
    bool isFile = type == AE_IFREG && archive_entry_hardlink(e) == nullptr;
    bool isDir = type == AE_IFDIR;
    if (!isFile && !isDir) continue;

    EntryHandle o(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(o.get(), isDir ? (*name + "/").c_str() : name->c_str());
    archive_entry_set_filetype(o.get(), isDir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(o.get(), archive_entry_perm(e) & 0777);
    archive_entry_set_uid(o.get(), 0);
    archive_entry_set_gid(o.get(), 0);
    archive_entry_set_mtime(o.get(), archive_entry_mtime(e), 0);
    std::int64_t size = isFile ? archive_entry_size(e) : 0;
    if (size < 0) return notBackup();
    archive_entry_set_size(o.get(), size);
    if (failed(archive_write_header(w.get(), o.get()))) return notBackup();

    if (isFile) {
      std::int64_t copied = 0;
      for (;;) {
        la_ssize_t n = archive_read_data(r.get(), buf.data(), buf.size());
        if (n < 0) return notBackup();
        if (n == 0) break;
        copied += n;
        if (copied > size || archive_write_data(w.get(), buf.data(), static_cast<size_t>(n)) != n)
          return notBackup();
      }
      if (copied != size) return notBackup();
      result.total += static_cast<std::uint64_t>(size);
    }
    if (failed(archive_write_finish_entry(w.get()))) return notBackup();
    items.insert(name->substr(0, name->find('/')));
  }
  if (items.empty()) return fail(Error::user(msg::noApps));
  if (failed(archive_write_close(w.get()))) return notBackup();
  result.items.assign(items.begin(), items.end());
  return result;
}

}  // namespace iw::apps
