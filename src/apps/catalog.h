#pragma once
// The list of apps the program offers (the catalog): where it comes from,
// reading and checking it, and downloads with a size limit (the catalog
// itself, app packages).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::apps {

/// The most a catalog download may hold (1 MiB).
inline constexpr std::size_t kCatalogLimit = 1048576;
/// The most an app's .zip may hold, downloaded or uploaded (300 MiB).
inline constexpr std::size_t kZipLimit = 314572800;

/// One app entry of the catalog; installed and installedVersion are filled
/// in from the tablet.
struct App {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string url;
  std::string sha256;  ///< expected digest of the .zip, hexadecimal; empty: not checked
  bool installed = false;
  std::string installedVersion;
};

/// The catalog document.
struct CatalogFile {
  std::vector<App> apps;
  std::string installerVersion;  ///< "installer"."version"
  std::string installerUrl;      ///< "installer"."url"
};

/// The catalog used when no source is set: an empty list of apps.
inline constexpr std::string_view defaultCatalog = "{\n  \"apps\": []\n}\n";

/// The catalog location chosen at build time (INKWREN_BUILTIN_CATALOG); empty
/// when none.
std::string builtinCatalog();

/// Which location to read the catalog from: `source` (the -catalog option or
/// INKWREN_CATALOG) when set, else catalog.json in `exeDir` when that path
/// exists, else `builtin`; nothing means the default catalog.
std::optional<std::string> catalogLocation(const std::string& source,
                                           const std::optional<std::string>& exeDir,
                                           const std::string& builtin);

/// The raw catalog from the first source that applies; read anew each call.
Result<std::string> catalogBytes(const Context& ctx);

/// GET of an http(s) address with a byte limit (a body of exactly `limit`
/// bytes is accepted). Errors are plain: "download failed: 404 Not Found",
/// "download too large", or the transport's error.
Result<std::string> download(const Context& ctx, const std::string& url, std::size_t limit);

/// Parses a catalog document: keys matched without regard to letter case,
/// unknown keys ignored, a value of the wrong JSON type an error (plain).
Result<CatalogFile> parseCatalog(std::string_view bytes);

/// The catalog's entries that have a valid id and a url, in catalog order.
/// Errors are friendly.
Result<std::vector<App>> loadCatalog(const Context& ctx);

/// The newest release of this program as the catalog names it.
struct InstallerInfo {
  std::string version;
  std::string url;
};
/// The catalog's "installer" when its url is https; empty texts otherwise.
/// Errors of reading or parsing the catalog are returned as they are.
Result<InstallerInfo> installerInfo(const Context& ctx);

/// An entry as the page reads it: sha256 and installedVersion left out when empty.
nlohmann::ordered_json toJson(const App& app);

}  // namespace iw::apps
