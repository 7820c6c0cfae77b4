/*
 * Turns the bytes of an uploaded zip into a map from paths inside the app's folder to archive
 * entries, or into an error for the user. One pass over the archive cleans the names and finds the
 * folder with the manifest, and a second keeps the files under it. The manifest is then read
 * through that map to find the program, whose first bytes show what kind of machine it was built
 * for. Entry contents are unpacked only when a reader asks for them, so the map must keep the
 * archive open.
 */
#include "apps/appfiles.h"

#include <zip.h>

#include <optional>
#include <sstream>
#include <vector>

#include "apps/jsonkeys.h"

namespace iw::apps {
namespace {

constexpr std::string_view kNotZip = "That file isn't a valid zip.";
constexpr std::string_view kNoManifest =
    "That zip doesn't look like an AppLoad app (no manifest file inside).";
constexpr std::string_view kOtherDevice =
    "The program in this zip was built for a different kind of device, not a Paper Pro tablet.";
constexpr std::string_view kComputer =
    "The program in this zip was built for a Mac or Windows computer, not a Paper Pro tablet.";
constexpr std::size_t kManifestLimit = 1048576;
constexpr std::uint16_t kElfArm64 = 183;

std::string_view lastSegment(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The folder of a cleaned path: "" for a top-level name.
std::string folderOf(std::string_view cleaned) {
  auto slash = cleaned.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(cleaned.substr(0, slash));
}

bool isManifestName(std::string_view segment) {
  return segment == "external.manifest.json" || segment == "manifest.json";
}

// Whether the entry is a folder: a name ending in "/", or attributes that say
// so (MS-DOS attribute bits, or a Unix mode in the upper half).
bool isDirectory(zip_t* za, zip_uint64_t i, std::string_view rawName) {
  if (!rawName.empty() && rawName.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, ZIP_FL_UNCHANGED, &opsys, &attr) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      // The upper 16 bits hold the Unix mode and the mask keeps its file type: a folder stored as
      // 040755 gives 0040000, a plain file as 0100644 gives 0100000.
      return ((attr >> 16) & 0170000) == 0040000;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case 0x0b:  // NTFS as some writers number it
    case ZIP_OPSYS_VFAT:
      return (attr & 0x10) != 0;
    default:
      return false;
  }
}

// A name with a control character (a line break, a NUL cut into it) is
// never unpacked: the tablet's line-based listings would misread it.
bool hasControl(std::string_view name) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
  // name beyond ASCII would count as having a control character.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Kept from the first pass, because the app's folder is known only once every name has been seen.
struct RawEntry {
  std::string cleaned;
  std::uint64_t size;
  bool directory;
};

}  // namespace

// Uses the segments as a stack: "a/./b/../c" becomes "a/c", "/../x" becomes "/x", and "a/.."
// leaves nothing and so becomes ".".
std::string cleanPath(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  bool rooted = !s.empty() && s[0] == '/';
  // These views point into s, so s must not change until the result is joined.
  std::vector<std::string_view> out;
  std::size_t dotdots = 0;  // leading ".." segments of a relative path, kept
  std::string_view rest(s);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Only a real segment may be popped, not a kept "..". For "../a/../.." the third segment
      // removes "a"; the fourth finds just the one kept ".." and is added, giving "../..".
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string r = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  return r.empty() ? "." : r;
}

EntryReader::EntryReader(const FileMap& map, const ZipEntry& entry) {
  // With no archive, or when the entry can't be opened, file_ stays null: ok() is then false and
  // read() returns -1.
  if (map.archive) file_ = zip_fopen_index(map.archive.get(), entry.index, 0);
}

EntryReader::~EntryReader() {
  if (file_) zip_fclose(file_);
}

long EntryReader::read(char* buf, std::size_t n) {
  if (!file_) return -1;
  auto got = zip_fread(file_, buf, n);
  return got < 0 ? -1 : static_cast<long>(got);
}

Result<FileMap> appFiles(std::string_view zipBytes) {
  // libzip opens an empty source as an empty archive; an empty file is no zip.
  if (zipBytes.size() < 22) return fail(Error::user(std::string(kNotZip)));
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer. It isn't copied either, so the caller's bytes must
  // stay in place as long as the archive is used.
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
  if (!src) {
    zip_error_fini(&ze);
    return fail(Error::user(std::string(kNotZip)));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  zip_error_fini(&ze);
  if (!za) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and frees it.
    zip_source_free(src);
    return fail(Error::user(std::string(kNotZip)));
  }
  FileMap map;
  // Copies of the map share the archive, and the last one to go closes it without writing
  // anything.
  map.archive = std::shared_ptr<zip_t>(za, [](zip_t* z) { zip_discard(z); });

  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<RawEntry> entries;
  entries.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  std::optional<std::string> appFolder;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      return fail(Error::user(std::string(kNotZip)));
    std::string_view raw(st.name);
    RawEntry e{cleanPath(raw), (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
               isDirectory(za, static_cast<zip_uint64_t>(i), raw)};
    if (isManifestName(lastSegment(e.cleaned))) {
      auto folder = folderOf(e.cleaned);
      // The shortest folder text wins, and the first one on a tie: with "app/lib/manifest.json"
      // and "app/manifest.json" it is "app", in either order.
      if (!appFolder || folder.size() < appFolder->size()) appFolder = folder;
    }
    entries.push_back(std::move(e));
  }
  if (!appFolder) return fail(Error::user(std::string(kNoManifest)));

  // The closing "/" keeps a sibling out: "app/" doesn't match "app2/run".
  std::string prefix = appFolder->empty() ? "" : *appFolder + "/";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    if (e.directory || e.cleaned.starts_with("__MACOSX/") || lastSegment(e.cleaned) == ".DS_Store" ||
        hasControl(e.cleaned))
      continue;
    std::string path = e.cleaned;
    if (!prefix.empty()) {
      if (!path.starts_with(prefix)) continue;
      path.erase(0, prefix.size());
    }
    // Drops what would land outside the app's folder. A leading ".." survives cleaning, so this
    // check has to come after the prefix is cut off.
    if (path == "." || path == ".." || path.starts_with("../") || path.starts_with("/")) continue;
    // i is also the index in the archive, since the first pass stored every entry in order. Of two
    // names that clean to the same path, such as "a/b" and "a//b", the later one replaces the
    // earlier.
    map.files[path] = ZipEntry{static_cast<std::uint64_t>(i), e.size};
  }
  return fixLayout(std::move(map));
}

Manifest manifestOf(const FileMap& map) {
  auto it = map.files.find("external.manifest.json");
  if (it == map.files.end()) return {};
  EntryReader r(map, it->second);
  if (!r.ok()) return {};
  std::string text;
  char buf[65536];
  while (text.size() < kManifestLimit) {
    long n = r.read(buf, std::min(sizeof buf, kManifestLimit - text.size()));
    // A damaged entry ends the loop just as its end does; whatever was read up to there is still
    // parsed.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // The first JSON value of what was read; anything after it is ignored.
  nlohmann::ordered_json doc;
  try {
    std::istringstream in(text);
    in >> doc;
  } catch (const std::exception&) {
    return {};
  }
  if (!doc.is_object()) return {};
  Manifest m;
  if (const auto* v = findKey(doc, "application"); v && v->is_string()) m.application = v->get<std::string>();
  if (const auto* v = findKey(doc, "id"); v && v->is_string()) m.id = v->get<std::string>();
  return m;
}

Result<FileMap> fixLayout(FileMap map) {
  const std::string app = manifestOf(map).application;
  // Without a usable program name the map goes back as it is, with no search for a program and no
  // look at its header. That includes an app with only a manifest.json, which manifestOf doesn't
  // read.
  if (app.empty() || app.find("..") != std::string::npos || app.starts_with("/")) return map;

  std::optional<ZipEntry> program;
  if (auto it = map.files.find(app); it != map.files.end()) {
    program = it->second;
  } else {
    std::string base(lastSegment(cleanPath(app)));
    // The first folder that holds the name wins, so build/run is taken before bin/run.
    for (const char* dir : {"build/", "bin/", "dist/"}) {
      if (auto f = map.files.find(dir + base); f != map.files.end()) {
        program = f->second;
        break;
      }
    }
    if (!program)
      return fail(Error::user("This zip has no program file named \u201c" + app +
                              "\u201d, which its manifest says to start. Build the app first, then zip the "
                              "folder that contains the built program."));
    // Only the program, the manifests and the icons make the app.
    std::map<std::string, ZipEntry> kept;
    for (const auto& [path, entry] : map.files) {
      if (path.find('/') != std::string::npos) continue;
      if (path.ends_with("manifest.json") || path.starts_with("icon.")) kept[path] = entry;
    }
    // Puts the program where the manifest expects it: for "run" found as build/run, the key
    // becomes "run" while the entry still points at the same zip content.
    kept[cleanPath(app)] = *program;
    map.files = std::move(kept);
  }

  EntryReader r(map, *program);
  if (!r.ok()) return map;
  unsigned char head[20];
  std::size_t got = 0;
  // One read may return less than asked for, so it repeats until the head is full or the entry
  // ends.
  while (got < sizeof head) {
    long n = r.read(reinterpret_cast<char*>(head) + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    if (got < magic.size()) return false;
    std::size_t i = 0;
    for (auto b : magic)
      if (head[i++] != b) return false;
    return true;
  };
  if (got == sizeof head && starts({0x7F, 'E', 'L', 'F'})) {
    // The ELF header keeps its machine number in bytes 18 and 19, low byte first: B7 00 gives 183.
    // That is why 20 bytes are read.
    auto machine = static_cast<std::uint16_t>(head[18] | (head[19] << 8));
    if (machine != kElfArm64) return fail(Error::user(std::string(kOtherDevice)));
  } else if (got >= 4 &&
             (starts({0xCF, 0xFA, 0xED, 0xFE}) || starts({0xCA, 0xFE, 0xBA, 0xBE}) || starts({'M', 'Z'}))) {
    return fail(Error::user(std::string(kComputer)));
  }
  return map;
}

}  // namespace iw::apps
