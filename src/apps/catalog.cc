/*
 * Finds the list of apps, loads its bytes from the web or from disk, and turns them into App
 * values and installer details. catalogBytes settles the place through catalogLocation and fetches
 * the text, and parseCatalog checks its types. loadCatalog and installerInfo both run that pair on
 * each call, since nothing is cached here. They differ in their errors: loadCatalog logs the
 * detail and returns a fixed text for the user, while installerInfo passes the internal error on.
 */
#include "apps/catalog.h"

#include <filesystem>
#include <fstream>

#include "apps/jsonkeys.h"
#include "core/log.h"
#include "core/names.h"
#include "core/settings.h"
#include "platform/download.h"
#include "platform/platform.h"

#ifndef INKWREN_BUILTIN_CATALOG
#define INKWREN_BUILTIN_CATALOG ""
#endif

namespace iw::apps {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kLoadFailed =
    "Couldn't load the list of apps. Check your computer's internet connection.";
constexpr std::string_view kUnreadable = "The list of apps couldn't be read.";

// Going through char8_t makes the path read the bytes as UTF-8. A path built from a plain
// std::string would use the system's narrow encoding, which on Windows can garble non-ASCII names.
fs::path fromUtf8(const std::string& s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string toUtf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

Result<std::string> readWholeFile(const std::string& path) {
  auto p = fromUtf8(path);
  std::error_code ec;
  // On some systems a folder opens like a file and fails only when read, so it is refused first.
  // With `ec` a failed check counts as "not a folder" and the open below reports the problem.
  if (fs::is_directory(p, ec)) return fail(Error::internal("read " + path + ": is a folder"));
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(Error::internal("read " + path + ": cannot open"));
  std::string out;
  // The last read usually comes up short and fails, yet gcount still tells what arrived: a
  // 70000-byte file gives 65536 bytes, then 4464.
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(Error::internal("read " + path + ": read error"));
  return out;
}

// A text member: absent or null leaves it empty; any other non-text is an error.
bool readText(const ordered_json& obj, std::string_view key, std::string& out) {
  const auto* v = findKey(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// Absent or null leaves `out` as the caller had it; a number or a text such as "true" is an error.
bool readFlag(const ordered_json& obj, std::string_view key, bool& out) {
  const auto* v = findKey(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// A null entry passes and leaves the app untouched, so its url stays empty and loadCatalog drops
// it. On false the app may be half filled and must not be used.
bool readApp(const ordered_json& j, App& a) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return readText(j, "id", a.id) && readText(j, "name", a.name) &&
         readText(j, "description", a.description) && readText(j, "version", a.version) &&
         readText(j, "url", a.url) && readText(j, "sha256", a.sha256) &&
         readFlag(j, "installed", a.installed) && readText(j, "installedVersion", a.installedVersion);
}

}  // namespace

std::string builtinCatalog() { return INKWREN_BUILTIN_CATALOG; }

// The first match wins: the configured source, then catalog.json in the program's folder, then the
// built-in location. The configured source is not checked for existence, so a wrong one fails on
// loading instead of falling through.
std::optional<std::string> catalogLocation(const std::string& source,
                                           const std::optional<std::string>& exeDir,
                                           const std::string& builtin) {
  if (!source.empty()) return source;
  if (exeDir) {
    auto candidate = fromUtf8(*exeDir) / "catalog.json";
    std::error_code ec;
    if (fs::exists(candidate, ec)) return toUtf8(candidate);
  }
  if (!builtin.empty()) return builtin;
  return std::nullopt;
}

Result<std::string> catalogBytes(const Context& ctx) {
  std::optional<std::string> exeDir;
  if (auto exe = platform::executablePath()) exeDir = toUtf8(exe->parent_path());
  auto where = catalogLocation(settings().catalogSource, exeDir, builtinCatalog());
  // With no location at all, defaultCatalog is itself the catalog text, not a place to load from.
  if (!where) return std::string(defaultCatalog);
  if (where->starts_with("http://") || where->starts_with("https://"))
    return download(ctx, *where, kCatalogLimit);
  return readWholeFile(*where);
}

Result<std::string> download(const Context& ctx, const std::string& url, std::size_t limit) {
  return platform::httpGet(url, limit, ctx);
}

Result<CatalogFile> parseCatalog(std::string_view bytes) {
  ordered_json doc;
  try {
    doc = ordered_json::parse(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return fail(Error::internal(std::string("catalog: ") + e.what()));
  }
  auto wrongType = [] { return fail(Error::internal("catalog: a value has the wrong type")); };
  CatalogFile out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return wrongType();
  if (const auto* apps = findKey(doc, "apps"); apps && !apps->is_null()) {
    if (!apps->is_array()) return wrongType();
    // One entry of the wrong type fails the whole catalog; entries that are merely incomplete pass
    // here.
    for (const auto& entry : *apps) {
      App a;
      if (!readApp(entry, a)) return wrongType();
      out.apps.push_back(std::move(a));
    }
  }
  if (const auto* inst = findKey(doc, "installer"); inst && !inst->is_null()) {
    if (!inst->is_object() || !readText(*inst, "version", out.installerVersion) ||
        !readText(*inst, "url", out.installerUrl))
      return wrongType();
  }
  return out;
}

Result<std::vector<App>> loadCatalog(const Context& ctx) {
  auto bytes = catalogBytes(ctx);
  if (!bytes) {
    logf("catalog: {}", bytes.error().text);
    return fail(Error::user(std::string(kLoadFailed)));
  }
  auto doc = parseCatalog(*bytes);
  if (!doc) {
    logLine(doc.error().text);
    return fail(Error::user(std::string(kUnreadable)));
  }
  std::vector<App> kept;
  for (auto& a : doc->apps) {
    // An entry with an unacceptable id or no url is skipped without an error, so the list can come
    // back shorter or empty.
    if (!appIDRule(a.id) || a.url.empty()) continue;
    // Whatever the catalog claims about installation is discarded.
    a.installed = false;
    a.installedVersion.clear();
    kept.push_back(std::move(a));
  }
  return kept;
}

Result<InstallerInfo> installerInfo(const Context& ctx) {
  auto bytes = catalogBytes(ctx);
  if (!bytes) return fail(bytes.error());
  auto doc = parseCatalog(*bytes);
  if (!doc) return fail(doc.error());
  // A missing installer or one not on https gives empty details as a success, so callers have to
  // check for an empty url.
  if (!doc->installerUrl.starts_with("https://")) return InstallerInfo{};
  return InstallerInfo{doc->installerVersion, doc->installerUrl};
}

ordered_json toJson(const App& a) {
  ordered_json j;
  j["id"] = a.id;
  j["name"] = a.name;
  j["description"] = a.description;
  j["version"] = a.version;
  j["url"] = a.url;
  // An empty sha256 or installedVersion is left out of the object, while the other members are
  // written even when empty.
  if (!a.sha256.empty()) j["sha256"] = a.sha256;
  j["installed"] = a.installed;
  if (!a.installedVersion.empty()) j["installedVersion"] = a.installedVersion;
  return j;
}

}  // namespace iw::apps
