#include "apps/routes.h"

#include "apps/catalog.h"
#include "apps/install.h"
#include "apps/installed.h"
#include "server/page_watch.h"

namespace iw::apps {
namespace {

using nlohmann::ordered_json;
using server::Body;

// Beyond the upload limit the rest of a body is read and dropped (so the
// connection stays usable), up to this much; then reading stops.
constexpr std::size_t kDiscardLimit = std::size_t{1} << 30;

// Every apps route but the upload ends its tablet work when the page goes away.
constexpr server::CallOptions kUntilPageGoes{.endsWithPage = true};

/// {"apps": [each entry's JSON]}, or the error.
template <class T>
Result<ordered_json> appList(const Result<std::vector<T>>& apps) {
  if (!apps) return fail(apps.error());
  ordered_json list = ordered_json::array();
  for (const auto& a : *apps) list.push_back(toJson(a));
  return ordered_json{{"apps", list}};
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

  std::string id = uploadedAppId(fileName, bytes);
  // Uploads are their own kind of route, so this one watches the page itself.
  server::PageWatch watch;
  if (auto st = installZip(watch.context(), id, "local", bytes); !st) return server::fail(res, st.error());
  server::answer(res, Result<ordered_json>(ordered_json{{"id", id}}));
}

}  // namespace

void addRoutes(server::Router& router) {
  server::call(router, "/api/apps", kUntilPageGoes,
               [](const Context& ctx, const Body&) { return appList(catalogWithState(ctx)); });
  server::call(router, "/api/installed", kUntilPageGoes,
               [](const Context& ctx, const Body&) { return appList(installedApps(ctx)); });
  server::call(router, "/api/install", kUntilPageGoes,
               [](const Context& ctx, const Body& body) { return installFromCatalog(ctx, body.text("id")); });
  router.upload("/api/install-file", installFromFile);
  server::call(router, "/api/remove", kUntilPageGoes,
               [](const Context& ctx, const Body& body) { return remove(ctx, body.text("id")); });
}

}  // namespace iw::apps
