#include "apps/routes.h"

#include <openssl/evp.h>

#include "apps/appfiles.h"
#include "apps/catalog.h"
#include "apps/install.h"
#include "apps/installed.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/names.h"
#include "server/page_watch.h"

namespace iw::apps {
namespace {

using nlohmann::ordered_json;

// Beyond the upload limit the rest of a body is read and dropped (so the
// connection stays usable), up to this much; then reading stops.
constexpr std::size_t kDiscardLimit = std::size_t{1} << 30;

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void ok(server::Response& res, ordered_json extra = ordered_json::object()) {
  ordered_json j;
  j["ok"] = true;
  for (auto& [k, v] : extra.items()) j[k] = v;
  server::writeJSON(res, j);
}

void listApps(const server::Request&, server::Response& res) {
  server::PageWatch watch;
  auto apps = catalogWithState(watch.context());
  if (!apps) return server::fail(res, apps.error());
  ordered_json list = ordered_json::array();
  for (const auto& a : *apps) list.push_back(toJson(a));
  ok(res, {{"apps", list}});
}

void listInstalled(const server::Request&, server::Response& res) {
  server::PageWatch watch;
  auto apps = installedApps(watch.context());
  if (!apps) return server::fail(res, apps.error());
  ordered_json list = ordered_json::array();
  for (const auto& a : *apps) list.push_back(toJson(a));
  ok(res, {{"apps", list}});
}

void installFromCatalog(const server::Request& req, server::Response& res) {
  auto id = server::jsonDecode(req).text("id");
  server::PageWatch watch;
  auto ctx = watch.context();
  auto apps = loadCatalog(ctx);
  if (!apps) return server::fail(res, apps.error());
  const App* entry = nullptr;
  for (const auto& a : *apps)
    if (a.id == id) {
      entry = &a;
      break;
    }
  if (!entry) return server::fail(res, Error::user("That app isn't in the list any more."));
  auto zip = download(ctx, entry->url, kZipLimit);
  if (!zip) {
    logLine(zip.error().text);
    return server::fail(res, Error::user("Couldn't download " + entry->name +
                                         ". Check your computer's internet connection."));
  }
  if (!entry->sha256.empty() && !equalFold(sha256Hex(*zip), entry->sha256))
    return server::fail(res, Error::user("The download of " + entry->name +
                                         " didn't match what was expected, so it wasn't installed."));
  if (auto st = installZip(ctx, entry->id, entry->version, *zip); !st) return server::fail(res, st.error());
  ok(res);
}

void installFromFile(const server::Request& req, server::Response& res,
                     const httplib::ContentReader& reader) {
  const Error unreadable = Error::user("Couldn't read that file.");
  std::size_t total = 0;
  bool tooLarge = false;
  if (auto len = req.get_header_value("Content-Length"); !len.empty()) {
    try {
      tooLarge = std::stoull(len) > kZipLimit;
    } catch (const std::exception&) {
      tooLarge = true;
    }
  }
  std::string fileName, bytes;
  bool found = false, inFile = false;
  if (!req.is_multipart_form_data()) {
    // Read (and drop) the body, so the connection stays usable.
    reader([&](const char*, std::size_t n) { return (total += n) <= kDiscardLimit; });
    return server::fail(res, unreadable);
  }
  bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        inFile = !found && part.name == "file";
        if (inFile) {
          found = true;
          fileName = part.filename;
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        total += n;
        if (total > kZipLimit) tooLarge = true;
        if (tooLarge) return total <= kDiscardLimit;
        if (inFile) bytes.append(data, n);
        return true;
      });
  if (!read || tooLarge || !found) return server::fail(res, unreadable);

  std::string id = idFromFileName(fileName);
  if (auto map = appFiles(bytes)) {
    if (auto mid = manifestOf(*map).id; appIDRule(mid)) id = mid;
  }
  server::PageWatch watch;
  if (auto st = installZip(watch.context(), id, "local", bytes); !st) return server::fail(res, st.error());
  ok(res, {{"id", id}});
}

void removeApp(const server::Request& req, server::Response& res) {
  auto name = server::jsonDecode(req).text("id");
  server::PageWatch watch;
  if (auto st = remove(watch.context(), name); !st) return server::fail(res, st.error());
  ok(res);
}

}  // namespace

void addRoutes(server::Router& router) {
  router.api("/api/apps", listApps);
  router.api("/api/installed", listInstalled);
  router.api("/api/install", installFromCatalog);
  router.upload("/api/install-file", installFromFile);
  router.api("/api/remove", removeApp);
}

}  // namespace iw::apps
