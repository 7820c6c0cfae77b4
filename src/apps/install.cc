/*
 * Installs an app's zip on the tablet through one shell command fed by a tar stream, and works out
 * the id for an uploaded zip. installZip() refuses what it can before sending anything, then gives
 * the same fresh token to the script and to the TarStream, so that the script can recognise the
 * stream's true end. The id helpers run before it and do not report a damaged zip.
 */
#include "apps/install.h"

#include <ctime>

#include "apps/appfiles.h"
#include "apps/backup.h"
#include "apps/installed.h"
#include "apps/tarstream.h"
#include "core/log.h"
#include "core/names.h"
#include "core/settings.h"
#include "core/token.h"
#include "tablet/scripts.h"
#include "tablet/tablet.h"

namespace iw::apps {

std::string installScript(const std::string& appDir, const std::string& id, const std::string& endToken) {
  return tablet::script("apps", "install", {{"APPDIR", appDir}, {"ID", id}, {"TOKEN", endToken}});
}

Status installZip(const Context& ctx, const std::string& id, const std::string& version,
                  std::string_view zipBytes) {
  // Checked first, because the id goes into the script's text and names the app's folder.
  if (!appIDRule(id)) return fail(Error::user("That app has an invalid name."));
  auto map = appFiles(zipBytes);
  if (!map) return fail(map.error());
  const std::string& appDir = settings().appDir;
  // The unpacked size (each file and folder rounded up to a 4 KiB block) is
  // checked against the tablet's free space before anything is sent, so a
  // zip that expands far beyond its size cannot fill the tablet.
  std::uint64_t unpacked = 4096 * (foldersOf(map->files).size() + 2);
  // Rounds up to whole blocks: 5000 bytes count as 8192, an empty file as 0.
  for (const auto& [path, entry] : map->files) unpacked += (entry.size + 4095) / 4096 * 4096;
  if (auto df = tablet::run(ctx, freeSpaceCommand(appDir)); df.status) {
    if (auto refusal = spaceCheck(df.output, unpacked, "this app")) return fail(*refusal);
  } else if (df.status.error().friendly) {
    return fail(df.status.error());
  }
  std::string token = makeToken();
  if (token.empty()) return fail(Error::internal("install: no random source"));
  TarStream tar(*map, version, token, std::time(nullptr));
  // Kept apart from the command's status, so that a failure to build the stream is reported ahead
  // of the command error it leads to.
  std::optional<Error> streamError;
  auto r = tablet::run(ctx, installScript(appDir, id, token), [&](char* buf, std::size_t cap) {
    auto n = tar.read(buf, cap);
    if (!n) streamError = n.error();
    return n;
  });
  if (r.status) return {};
  logf("install {} failed: {}\n{}", id, r.status.error().text, r.output);
  // The stream's own failure: a damaged zip (friendly) or the archive writer (internal).
  if (streamError) return fail(*streamError);
  if (r.status.error().friendly) return fail(r.status.error());
  return fail(
      Error::user("Couldn't copy the app to the tablet. Check the tablet has free space and try again."));
}

// "Notes v1.2.zip" gives "notes-v1.2": only the last extension is cut, and a run of other
// characters becomes one dash. Dashes already in the name are kept, so "a - b" gives "a---b".
std::string idFromFileName(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out;
  bool inRun = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  // Trimming both ends keeps names such as ".." from coming out; a name with nothing left gives
  // "".
  auto first = out.find_first_not_of("-.");
  if (first == std::string::npos) return "";
  auto last = out.find_last_not_of("-.");
  return out.substr(first, last - first + 1);
}

std::string uploadedAppId(std::string_view fileName, std::string_view zipBytes) {
  // An unreadable zip falls through to the file name; installZip() reads the zip again and returns
  // that error.
  if (auto map = appFiles(zipBytes)) {
    if (auto id = manifestOf(*map).id; appIDRule(id)) return id;
  }
  return idFromFileName(fileName);
}

}  // namespace iw::apps
