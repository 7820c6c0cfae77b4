// Cleaning an uploaded backup with libarchive, in two passes over the same
// bytes: surveyBackup reads the members' headers only and counts what will
// be kept; CleanStream writes regular files and folders under acceptable app
// names again, with permission bits only and no owners, into a fresh tar in
// gzip at level 1, a piece at a time as its reader asks, the compression on
// the other processors while this one reads the upload. Neither side is held
// in memory: a member's content is copied through a fixed buffer.
#include "apps/backup_clean.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <set>
#include <vector>

#include "apps/gzip_blocks.h"
#include "core/names.h"
#include "tablet/messages.h"

namespace iw::apps {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

using ReadHandle = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteHandle = std::unique_ptr<archive, decltype(&archive_write_free)>;
using EntryHandle = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// The upload as libarchive pulls it; remembers the source's own error and
// stops once the context ends.
struct Input {
  Input(ByteSource s, Context c) : source(std::move(s)), ctx(std::move(c)) {}
  ByteSource source;
  Context ctx;
  std::vector<char> buf = std::vector<char>(kChunk);
  std::optional<Error> error;
};

la_ssize_t readUpload(archive* a, void* data, const void** out) {
  auto* in = static_cast<Input*>(data);
  if (in->ctx.done()) {
    in->error = Error::user(tablet::msg::tooSlow);
    archive_set_error(a, ECANCELED, "the page went away");
    return -1;
  }
  auto n = in->source(in->buf.data(), in->buf.size());
  if (!n) {
    in->error = n.error();
    archive_set_error(a, EIO, "upload read failed");
    return -1;
  }
  *out = in->buf.data();
  return static_cast<la_ssize_t>(*n);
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

// Opens the upload: exactly one gzip layer around a tar (a plain tar, or a
// gzip inside the gzip, is not what the tablet's tar -czf writes).
ReadHandle openUpload(Input& in) {
  ReadHandle r(archive_read_new(), archive_read_free);
  if (!r) return r;
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  if (failed(archive_read_open(r.get(), &in, nullptr, readUpload, nullptr)) ||
      archive_filter_count(r.get()) != 2 || archive_filter_code(r.get(), 0) != ARCHIVE_FILTER_GZIP)
    r.reset();
  return r;
}

// A member that is kept: its cleaned name, whether a folder, its size.
struct Kept {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;
};

// Whether the member is kept and how (nothing: dropped); a negative size
// means a damaged header.
std::optional<Kept> keep(archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) raw = archive_entry_pathname_utf8(e);
  if (!raw) return std::nullopt;
  auto name = cleanMemberName(raw);
  if (!name) return std::nullopt;
  auto type = archive_entry_filetype(e);
  bool isFile = type == AE_IFREG && archive_entry_hardlink(e) == nullptr;
  bool isDir = type == AE_IFDIR;
  if (!isFile && !isDir) return std::nullopt;
  // A sparse member's size is its full length: it unpacks as a plain file.
  return Kept{std::move(*name), isDir, isFile ? archive_entry_size(e) : 0};
}

std::string topName(const std::string& name) { return name.substr(0, name.find('/')); }

// The error of a pass that failed: the source's own, else a damaged backup.
Error passError(const Input& in, const std::optional<Error>& other = std::nullopt) {
  if (in.error) return *in.error;
  if (other) return *other;
  return Error::user(msg::notBackup);
}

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

Result<CleanedBackup> surveyBackup(const ByteSource& upload, const Context& ctx) {
  Input in{upload, ctx};
  ReadHandle r = openUpload(in);
  if (!r) return fail(passError(in));
  std::set<std::string> items;
  CleanedBackup result;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (failed(rc)) return fail(passError(in));
    auto k = keep(e);
    if (k && k->size < 0) return fail(passError(in));
    if (k && !k->dir) {
      auto size = static_cast<std::uint64_t>(k->size);
      result.total = size > UINT64_MAX - result.total ? UINT64_MAX : result.total + size;
    }
    // Skipping a content still reads through it (the gzip around it has to
    // be decoded), so a damaged one fails here as in the second pass.
    if (failed(archive_read_data_skip(r.get()))) return fail(passError(in));
    if (k) items.insert(topName(k->name));
  }
  if (items.empty()) return fail(Error::user(msg::noApps));
  result.items.assign(items.begin(), items.end());
  return result;
}

// ---- the second pass -----------------------------------------------------

struct CleanStream::State {
  State(ByteSource upload, std::uint64_t b) : in(std::move(upload), Context::background()), budget(b) {}
  Input in;
  std::uint64_t budget;
  ReadHandle r{nullptr, archive_read_free};
  WriteHandle w{nullptr, archive_write_free};
  std::optional<Error> error;  // the pass's failure, once it failed
  std::string out;             // written by libarchive, not yet read
  std::size_t outPos = 0;
  bool opened = false, inFile = false, done = false;
  std::int64_t left = 0;  // bytes of the current file still to copy
  std::set<std::string> items;
  CleanedBackup result;
  std::vector<char> buf = std::vector<char>(kChunk);

  GzipBlocks gzip{1, GzipBlocks::defaultThreads()};
  std::optional<Error> gzipError;
  bool discarding = false;

  // A writer freed while open writes its end through onWrite: it goes
  // nowhere, and before the members it would use are gone.
  ~State() {
    discarding = true;
    w.reset();
  }

  // The tar as libarchive writes it, into the compressor.
  static la_ssize_t onWrite(archive* a, void* self, const void* data, std::size_t n) {
    auto* s = static_cast<State*>(self);
    if (s->discarding) return static_cast<la_ssize_t>(n);
    if (auto st = s->gzip.write(std::string_view(static_cast<const char*>(data), n), s->out); !st) {
      s->gzipError = st.error();
      archive_set_error(a, EIO, "compression failed");
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  Status broken(std::optional<Error> other = std::nullopt) {
    error = passError(in, gzipError ? gzipError : other);
    return fail(*error);
  }

  Status open() {
    opened = true;
    r = openUpload(in);
    if (!r) return broken();
    w.reset(archive_write_new());
    if (!w) return broken(Error::internal("libarchive: out of memory"));
    archive_write_set_format_pax_restricted(w.get());
    archive_write_set_bytes_in_last_block(w.get(), 1);
    if (failed(archive_write_open2(w.get(), this, nullptr, onWrite, nullptr, nullptr))) return broken();
    return {};
  }

  // One piece of work: a chunk of the current file, or the next member's
  // header, or the end of the archive.
  Status step() {
    if (!opened) return open();
    if (inFile) {
      la_ssize_t n = archive_read_data(r.get(), buf.data(), buf.size());
      if (n < 0 || n > left) return broken();
      if (n == 0) {
        if (left != 0) return broken();
        inFile = false;
        if (failed(archive_write_finish_entry(w.get()))) return broken();
        return {};
      }
      left -= n;
      if (archive_write_data(w.get(), buf.data(), static_cast<size_t>(n)) != n) return broken();
      return {};
    }
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) {
      if (items.empty()) return broken(Error::user(msg::noApps));
      if (failed(archive_write_close(w.get()))) return broken();
      if (auto st = gzip.finish(out); !st) return broken(st.error());
      result.items.assign(items.begin(), items.end());
      done = true;
      return {};
    }
    if (failed(rc)) return broken();
    auto k = keep(e);
    if (!k) return {};
    if (k->size < 0) return broken();
    auto size = static_cast<std::uint64_t>(k->size);
    if (size > budget - result.total)
      return broken(Error::internal("the backup holds more than its first reading counted"));
    EntryHandle o(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(o.get(), k->dir ? (k->name + "/").c_str() : k->name.c_str());
    archive_entry_set_filetype(o.get(), k->dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(o.get(), archive_entry_perm(e) & 0777);
    archive_entry_set_uid(o.get(), 0);
    archive_entry_set_gid(o.get(), 0);
    archive_entry_set_mtime(o.get(), archive_entry_mtime(e), 0);
    archive_entry_set_size(o.get(), k->size);
    if (failed(archive_write_header(w.get(), o.get()))) return broken();
    items.insert(topName(k->name));
    if (k->dir) {
      if (failed(archive_write_finish_entry(w.get()))) return broken();
    } else {
      result.total += size;
      inFile = true;
      left = k->size;
    }
    return {};
  }
};

CleanStream::CleanStream(ByteSource upload, std::uint64_t budget)
    : s_(std::make_unique<State>(std::move(upload), budget)) {}

CleanStream::~CleanStream() = default;

Result<std::size_t> CleanStream::read(char* buf, std::size_t cap) {
  State& s = *s_;
  if (s.error) return fail(*s.error);
  while (s.out.size() - s.outPos < cap && !s.done) {
    if (s.outPos > 0) {  // keep only what is still to be read
      s.out.erase(0, s.outPos);
      s.outPos = 0;
    }
    if (auto st = s.step(); !st) return fail(st.error());
  }
  std::size_t n = std::min(cap, s.out.size() - s.outPos);
  std::memcpy(buf, s.out.data() + s.outPos, n);
  s.outPos += n;
  return n;
}

const CleanedBackup& CleanStream::result() const { return s_->result; }

Result<CleanedBackup> cleanBackup(const ByteSource& upload, const ByteSink& out) {
  CleanStream stream(upload);
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = stream.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto st = out(std::string_view(buf.data(), *n)); !st) return fail(st.error());
  }
  return stream.result();
}

}  // namespace iw::apps
