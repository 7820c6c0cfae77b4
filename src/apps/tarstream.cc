/*
 * Produces the tar on demand. A read() runs step() until enough bytes are pending; libarchive
 * passes what step() writes to onWrite(), which appends it to pending_, and read() copies from
 * there. phase_ moves forward only, from folders to done, while nextFolder_, nextFile_, current_
 * and left_ keep the place between calls. An error drops the pending bytes and sets done, after
 * which a further read() gives 0 just like the normal end, so a caller must stop at the first
 * error.
 */
#include "apps/tarstream.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <set>

namespace iw::apps {
namespace {

constexpr std::string_view kDamaged = "The app's zip file is damaged.";
// How much of a file is copied per step: what the stream holds at most
// beyond what the reader asked for.
constexpr std::size_t kCopyChunk = 64 * 1024;

}  // namespace

std::vector<std::string> foldersOf(const std::map<std::string, ZipEntry>& files) {
  std::set<std::string> folders;
  for (const auto& [path, entry] : files) {
    // Climbs from the innermost folder outwards: "a/b/c.txt" adds "a/b", then "a". The test for
    // slash > 0 skips a leading slash and keeps slash - 1 from wrapping.
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (!folders.insert(path.substr(0, slash)).second) break;  // its parents are in already
    }
  }
  // Byte order puts a parent before its children ("a" before "a/b"), so the archive creates
  // folders from the top down.
  return {folders.begin(), folders.end()};
}

TarStream::TarStream(const FileMap& map, std::string version, std::string endToken, std::time_t now)
    : map_(map), version_(std::move(version)), endToken_(std::move(endToken)), now_(now) {
  folders_ = foldersOf(map_.files);
  nextFile_ = map_.files.begin();
  ar_ = archive_write_new();
  if (!ar_) return;
  // This format writes plain ustar headers and adds an extended header only for an entry that
  // needs one, such as one with a very long name.
  archive_write_set_format_pax_restricted(ar_);
  archive_write_set_bytes_per_block(ar_, 10240);
  // A last block size of 1 leaves the final block unpadded instead of filling it up to 10240
  // bytes.
  archive_write_set_bytes_in_last_block(ar_, 1);
  // libarchive keeps this pointer for onWrite, so the object must stay at its address. On failure
  // ar_ becomes null, which read() reports, as a constructor has no result to return.
  if (archive_write_open(ar_, this, nullptr, &TarStream::onWrite, nullptr) != ARCHIVE_OK) {
    archive_write_free(ar_);
    ar_ = nullptr;
  }
}

TarStream::~TarStream() {
  current_.reset();
  // Closing may still call onWrite; pending_ is alive until this body has ended.
  if (ar_) archive_write_free(ar_);  // closes it first when still open
}

la_ssize_t TarStream::onWrite(struct archive*, void* self, const void* data, std::size_t n) {
  auto* t = static_cast<TarStream*>(self);
  t->pending_.append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

Status TarStream::archiveError(const char* what) {
  const char* detail = ar_ ? archive_error_string(ar_) : nullptr;
  return fail(Error::internal(std::string("tar ") + what + ": " + (detail ? detail : "failed")));
}

Status TarStream::writeHeader(const std::string& name, bool dir, int mode, std::uint64_t size) {
  archive_entry* e = archive_entry_new();
  if (!e) return archiveError("entry");
  archive_entry_copy_pathname(e, name.c_str());
  archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(e, static_cast<mode_t>(mode));
  archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(size));
  archive_entry_set_mtime(e, now_, 0);
  archive_entry_set_uid(e, 0);
  archive_entry_set_gid(e, 0);
  // The result is kept so that the entry is freed on the error path too.
  int r = archive_write_header(ar_, e);
  archive_entry_free(e);
  // A warning (a name that is not in the expected character set) still writes the entry.
  if (r < ARCHIVE_WARN) return archiveError("header");
  return {};
}

Status TarStream::writeSmallFile(const std::string& name, int mode, const std::string& content) {
  if (auto st = writeHeader(name, false, mode, content.size()); !st) return st;
  if (!content.empty() && archive_write_data(ar_, content.data(), content.size()) < 0)
    return archiveError("data");
  return {};
}

Status TarStream::step() {
  switch (phase_) {
    case Phase::folders:
      if (nextFolder_ < folders_.size()) return writeHeader(folders_[nextFolder_++] + "/", true, 0755, 0);
      phase_ = Phase::files;
      return {};
    case Phase::files: {
      if (!current_) {
        if (nextFile_ == map_.files.end()) {
          phase_ = Phase::marker;
          return {};
        }
        current_ = std::make_unique<EntryReader>(map_, nextFile_->second);
        if (!current_->ok()) return fail(Error::user(std::string(kDamaged)));
        // The header announces this size before any content is read, so the copy below must
        // deliver exactly that many bytes.
        left_ = nextFile_->second.size;
        if (auto st = writeHeader(nextFile_->first, false, 0755, left_); !st) return st;
      }
      char buf[kCopyChunk];
      if (left_ > 0) {
        // Never asks for more than the announced size: 150000 bytes go as 65536, 65536 and 18928,
        // one chunk per step.
        long n = current_->read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof buf)));
        // Zero counts as damage too, since the entry then ended before its announced size.
        if (n <= 0) return fail(Error::user(std::string(kDamaged)));
        if (archive_write_data(ar_, buf, static_cast<std::size_t>(n)) < 0) return archiveError("data");
        left_ -= static_cast<std::uint64_t>(n);
        return {};
      }
      // The whole declared size was copied: the entry must end here, and
      // reaching its end is where the zip reader checks its CRC.
      if (current_->read(buf, 1) != 0) return fail(Error::user(std::string(kDamaged)));
      current_.reset();
      ++nextFile_;
      return {};
    }
    case Phase::marker:
      phase_ = Phase::end;
      return writeSmallFile(std::string(kVersionFile), 0644, version_ + "\n");
    case Phase::end:
      phase_ = Phase::close;
      return writeSmallFile(std::string(kEndEntry), 0600, endToken_);
    case Phase::close:
      phase_ = Phase::done;
      // Closing writes the end-of-archive blocks and flushes what libarchive still buffers, so
      // pending_ can grow here and read() goes on giving bytes after done.
      if (archive_write_close(ar_) != ARCHIVE_OK) return archiveError("close");
      return {};
    case Phase::done:
      return {};
  }
  return {};
}

Result<std::size_t> TarStream::read(char* buf, std::size_t cap) {
  if (!ar_) return fail(Error::internal("tar: could not start the archive"));
  // One step may add nothing, because libarchive collects output into blocks, hence the loop.
  while (pending_.size() - pendingPos_ < cap && phase_ != Phase::done) {
    if (auto st = step(); !st) {
      phase_ = Phase::done;
      pending_.clear();
      pendingPos_ = 0;
      return fail(st.error());
    }
  }
  std::size_t n = std::min(cap, pending_.size() - pendingPos_);
  std::copy_n(pending_.data() + pendingPos_, n, buf);
  pendingPos_ += n;
  if (pendingPos_ == pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  } else if (pendingPos_ > (1u << 20)) {
    // Given bytes are cut off only past 1 MiB, so small reads don't each shift the rest of the
    // buffer.
    pending_.erase(0, pendingPos_);
    pendingPos_ = 0;
  }
  return n;
}

}  // namespace iw::apps
