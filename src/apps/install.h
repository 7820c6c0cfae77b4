#pragma once
// Putting an app on the tablet: the app's files go as a tar stream into one
// shell command that unpacks them beside the app's folder and, once every
// byte arrived, puts the new copy in the old one's place.
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace iw::apps {

/// The tablet command that unpacks the stream into the staging folder
/// (appDir/.iw-staging/ID.PID.tmp), checks that the stream's end entry holds `endToken`,
/// and only then swaps the new copy in; from there on hang-ups do not stop it.
std::string installScript(const std::string& appDir, const std::string& id, const std::string& endToken);

/// Checks the id, the zip and the tablet's free space, then streams the app to the tablet under
/// appDir/ID with `version` in its marker. Errors are friendly, but for a
/// failure to build the stream.
Status installZip(const Context& ctx, const std::string& id, const std::string& version,
                  std::string_view zipBytes);

/// The id an uploaded file installs under, from its name as the browser
/// sent it: "My Cool App (2).zip" gives "my-cool-app-2".
std::string idFromFileName(std::string_view fileName);

/// The id an uploaded zip installs under: its manifest's id when that is a
/// valid app id, else the one made from the file name.
std::string uploadedAppId(std::string_view fileName, std::string_view zipBytes);

/// Puts a zip on the tablet as app `id` at `version` (installZip, or a
/// stand-in in tests).
using ZipInstaller =
    std::function<Status(const Context&, const std::string&, const std::string&, std::string_view)>;

/// Looks `id` up in the catalog, downloads its zip, checks it against the
/// catalog's digest (when it gives one) and installs it. Errors are friendly:
/// an app no longer listed, a download that failed, a digest that differs.
Status installFromCatalog(const Context& ctx, const std::string& id,
                          const ZipInstaller& install = installZip);

}  // namespace iw::apps
