// Installing an app from the catalog: the entry looked up by id, its zip
// downloaded and checked against the catalog's digest, then installed.
#include "apps/catalog.h"
#include "apps/install.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"

namespace iw::apps {
Status installFromCatalog(const Context& ctx, const std::string& id, const ZipInstaller& install) {
  auto apps = loadCatalog(ctx);
  if (!apps) return fail(apps.error());
  const App* entry = nullptr;
  for (const auto& a : *apps)
    if (a.id == id) {
      entry = &a;
      break;
    }
  if (!entry) return fail(Error::user("That app isn't in the list any more."));
  auto zip = download(ctx, entry->url, kZipLimit);
  if (!zip) {
    logLine(zip.error().text);
    return fail(
        Error::user("Couldn't download " + entry->name + ". Check your computer's internet connection."));
  }
  // The digest is compared without regard to case: catalogs write it either way.
  if (!entry->sha256.empty() && !text::equalFold(sha256Hex(*zip), entry->sha256))
    return fail(Error::user("The download of " + entry->name +
                            " didn't match what was expected, so it wasn't installed."));
  return install(ctx, entry->id, entry->version, *zip);
}

}  // namespace iw::apps
