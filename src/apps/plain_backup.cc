// The plain-backup check: the gzip layer decoded with zlib, the tar headers
// read field by field. Every field the tablet's tar acts on is held to one
// reading: a name that cleaning would leave as it is, permission bits only,
// root as owner by number and by name, no link name, no name prefix or
// other field in the header's tail, sizes in plain octal, and after the
// end-of-archive block only zeros.
#include "apps/plain_backup.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace iw::apps {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kLongNameLimit = 4096;  // PATH_MAX on the tablet
// Tar pads its end to whole records (10 KiB for most writers); zeros beyond
// this are not a plain backup, and are not read on.
constexpr std::uint64_t kTrailerLimit = 1 << 20;

// A numeric field in plain octal: optional leading spaces, digits, then only
// NULs and spaces. Nothing for base-256 or anything else.
std::optional<std::uint64_t> octal(const unsigned char* f, std::size_t len) {
  std::size_t i = 0;
  while (i < len && f[i] == ' ') ++i;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < len && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (f[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < len; ++i)
    if (f[i] != 0 && f[i] != ' ') return std::nullopt;
  return v;
}

// A NUL-terminated text field (all of it when it has no NUL).
std::string_view text(const unsigned char* f, std::size_t len) {
  const auto* p = reinterpret_cast<const char*>(f);
  return {p, static_cast<std::size_t>(std::find(p, p + len, '\0') - p)};
}

bool zeros(const unsigned char* f, std::size_t len) {
  return std::all_of(f, f + len, [](unsigned char c) { return c == 0; });
}

// A member name that cleaning keeps exactly as it is (one leading "./"
// aside, and a folder's trailing slash).
bool plainName(std::string_view n, bool dir) {
  if (n.starts_with("./")) n.remove_prefix(2);
  if (dir && n.ends_with('/')) n.remove_suffix(1);
  if (n.empty()) return false;
  auto clean = cleanMemberName(n);
  return clean && *clean == n;
}

bool ownerIsRoot(std::string_view name) { return name.empty() || name == "root"; }

}  // namespace

struct PlainCheck::State {
  explicit State(std::uint64_t b) : budget(b) {
    ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;  // a gzip wrapper, one member
  }
  ~State() { inflateEnd(&z); }

  enum class Phase { header, content, longName, trailer };

  z_stream z{};
  bool ok = false, zEnded = false;
  std::uint64_t budget;
  Phase phase = Phase::header;
  std::string block;       // a header still being filled
  std::uint64_t skip = 0;  // content and padding still to pass over
  std::uint64_t collect = 0;
  std::string longName;
  bool haveLong = false;
  std::uint64_t trailer = 0;
  std::set<std::string> items;
  CleanedBackup result;
  std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);  // inflated, not yet read

  bool header(const unsigned char* h) {
    if (zeros(h, kBlock)) {
      phase = Phase::trailer;
      trailer = kBlock;
      return true;
    }
    auto sum = octal(h + 148, 8);
    unsigned computed = 8 * ' ';
    for (std::size_t i = 0; i < kBlock; ++i)
      if (i < 148 || i >= 156) computed += h[i];
    if (!sum || *sum != computed) return false;
    if (std::memcmp(h + 257, "ustar", 5) != 0) return false;
    auto size = octal(h + 124, 12), mode = octal(h + 100, 8);
    auto uid = octal(h + 108, 8), gid = octal(h + 116, 8);
    if (!size || !mode || !uid || !gid || *uid != 0 || *gid != 0 || (*mode & ~0777u) != 0) return false;
    if (!zeros(h + 157, 100) || !zeros(h + 345, kBlock - 345))
      return false;  // link name; prefix and the rest
    if (!ownerIsRoot(text(h + 265, 32)) || !ownerIsRoot(text(h + 297, 32))) return false;
    std::string_view name = text(h, 100);
    const char type = static_cast<char>(h[156]);

    if (type == 'L') {  // the next member's long name
      if (haveLong || name != "././@LongLink" || *size == 0 || *size > kLongNameLimit) return false;
      phase = Phase::longName;
      collect = *size;
      skip = (kBlock - *size % kBlock) % kBlock;
      longName.clear();
      return true;
    }
    const bool dir = type == '5';
    if (!dir && type != '0' && type != '\0') return false;
    // With a long name, the header's own (cut) name must be as acceptable,
    // for a tar that reads that one instead.
    std::string_view full = haveLong ? std::string_view(longName) : name;
    const bool root = dir && (full == "./" || full == ".");
    if (!root && (!plainName(full, dir) || (haveLong && !plainName(name, dir)))) return false;
    if (root && haveLong) return false;
    haveLong = false;
    if (dir) {
      if (*size != 0) return false;
    } else {
      if (*size > budget - result.total) return false;
      result.total += *size;
      skip = (*size + kBlock - 1) / kBlock * kBlock;
      if (skip > 0) phase = Phase::content;
    }
    if (!root) {
      std::string_view rest = full.starts_with("./") ? full.substr(2) : full;
      items.insert(std::string(rest.substr(0, rest.find('/'))));
    }
    return true;
  }

  // The tar stream, as zlib gives it.
  bool tar(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      switch (phase) {
        case Phase::trailer:
          trailer += n;
          return trailer <= kTrailerLimit && zeros(p, n);
        case Phase::longName:
          if (collect > 0) {
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(collect, n));
            longName.append(reinterpret_cast<const char*>(p), take);
            collect -= take;
            p += take;
            n -= take;
            if (collect > 0) return true;
            longName.resize(std::min(longName.find('\0'), longName.size()));
            haveLong = true;
          }
          [[fallthrough]];
        case Phase::content: {
          auto take = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
          skip -= take;
          p += take;
          n -= take;
          if (skip == 0) phase = Phase::header;
          break;
        }
        case Phase::header: {
          auto take = std::min(kBlock - block.size(), n);
          block.append(reinterpret_cast<const char*>(p), take);
          p += take;
          n -= take;
          if (block.size() < kBlock) return true;
          bool good = header(reinterpret_cast<const unsigned char*>(block.data()));
          block.clear();
          if (!good) return false;
          break;
        }
      }
    }
    return true;
  }

  bool feed(std::string_view in) {
    if (!ok) return false;
    if (in.empty()) return true;
    if (zEnded) return ok = false;  // bytes after the gzip member
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return ok = false;
      if (!tar(out.data(), out.size() - z.avail_out)) return ok = false;
      if (rc == Z_STREAM_END) {
        zEnded = true;
        if (z.avail_in > 0) return ok = false;
        break;
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    } while (z.avail_in > 0 || z.avail_out == 0);
    return true;
  }
};

PlainCheck::PlainCheck(std::uint64_t budget) : s_(std::make_unique<State>(budget)) {}
PlainCheck::~PlainCheck() = default;

bool PlainCheck::feed(std::string_view compressed) { return s_->feed(compressed); }

bool PlainCheck::finish() {
  State& s = *s_;
  if (!s.ok || !s.zEnded || s.phase != State::Phase::trailer || s.items.empty()) return false;
  s.result.items.assign(s.items.begin(), s.items.end());
  s.result.plain = true;
  return true;
}

const CleanedBackup& PlainCheck::result() const { return s_->result; }

PlainStream::PlainStream(ByteSource upload, std::uint64_t budget)
    : upload_(std::move(upload)), check_(budget) {}

Result<std::size_t> PlainStream::read(char* buf, std::size_t cap) {
  static constexpr const char* changed = "the backup changed after its first reading";
  while (readyPos_ == ready_.size()) {
    if (ended_) return 0;
    std::string next = std::move(ready_);  // its buffer, given out already
    next.resize(kChunk);
    auto n = upload_(next.data(), next.size());
    if (!n) return fail(n.error());
    next.resize(*n);
    if (next.empty()) {
      ended_ = true;
      if (!check_.finish()) return fail(Error::internal(changed));
    } else if (!check_.feed(next)) {
      return fail(Error::internal(changed));
    }
    // The piece held so far may go now; the new one waits for the next.
    ready_ = std::exchange(held_, std::move(next));
    readyPos_ = 0;
  }
  std::size_t n = std::min(cap, ready_.size() - readyPos_);
  std::memcpy(buf, ready_.data() + readyPos_, n);
  readyPos_ += n;
  return n;
}

}  // namespace iw::apps
