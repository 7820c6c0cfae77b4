// /api/backup streams the tablet's tar output to the browser as it arrives;
// /api/restore saves the upload as it arrives, finds what it holds, then
// sends it (cleaned unless it is plain) into the tablet's tar as one stream.
#include "apps/backup_routes.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "apps/backup.h"
#include "apps/plain_backup.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/tempfile.h"
#include "server/form_field.h"
#include "server/page_watch.h"
#include "tablet/messages.h"
#include "tablet/ssh_link.h"
#include "tablet/tablet.h"
#include "tablet/wakelock.h"

namespace iw::apps {
namespace {

void backup(const server::Request&, server::Response& res) {
  auto s = tablet::session();
  if (!s) return server::plain(res, 503, msg::backupNotConnected);
  tablet::Channel ch = *s;
  ch->exec(backupCommand(settings().appDir));
  ch->endInput();

  // The first output decides the answer: a command that ends without any
  // (the apps folder missing, the session refused) is no download at all.
  std::string first;
  {
    server::PageWatch watch;
    auto got = ch->read(watch.context(), first);
    if (!got) return ch->close();  // the page went away first
    if (!*got) {
      auto ex = ch->wait(watch.context());
      std::string why = !ex             ? ex.error().text
                        : ex->hasStatus ? "exit status " + std::to_string(ex->status)
                                        : "ended by a signal";
      ch->close();
      // No apps folder means no apps, which is no failure.
      if (ex && ex->hasStatus && ex->status == kNoAppsFolder)
        return server::plain(res, 404, msg::noAppsToBackUp);
      logf("backup tar: {}", why.empty() ? "the page went away" : why);
      return server::plain(res, 500, msg::backupNotStarted);
    }
  }

  res.status = 200;
  res.set_header("Content-Disposition",
                 "attachment; filename=\"" + backupFileName(std::chrono::system_clock::now()) + "\"");
  res.set_header("X-Content-Type-Options", "nosniff");
  auto pending = std::make_shared<std::string>(std::move(first));
  res.set_chunked_content_provider("application/gzip", [ch, pending](size_t, httplib::DataSink& sink) {
    server::PageWatch watch;
    auto ctx = watch.context();
    std::string chunk = std::move(*pending);
    for (;;) {
      if (!sink.write(chunk.data(), chunk.size())) {
        logLine("backup copy: the browser stopped reading the download");
        ch->close();  // ends the tablet's tar, which can no longer write
        return false;
      }
      chunk.clear();
      auto got = ch->read(ctx, chunk);
      if (!got) {
        logLine("backup copy: the page went away");
        ch->close();
        return false;
      }
      if (!*got) break;
    }
    auto ex = ch->wait(ctx);
    if (!ex)
      logf("backup tar: {}", ex.error().wasCancelled() ? "the page went away" : ex.error().text);
    else if (!ex->hasStatus || ex->status != 0)
      logf("backup tar: {}",
           ex->hasStatus ? "exit status " + std::to_string(ex->status) : "ended by a signal");
    ch->close();
    sink.done();
    return true;
  });
}

constexpr const char* kTempPrefix = "inkwren-restore-";
constexpr const char* kTempSuffix = ".tar.gz";

// The temporary file of one restore: closed and deleted on every path (and
// by quitting, which does not unwind).
class TempFile {
 public:
  Status create() {
    auto f = platform::createTempFile(kTempPrefix, kTempSuffix, path_);
    if (!f) return fail(f.error());
    file_ = *f;
    return {};
  }
  ~TempFile() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) platform::removeTempFile(path_);
  }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

// Saves the upload into a new temporary file, checking on the way whether it
// is a plain backup, which needs no first pass of its own; any other goes
// through the first pass from the saved file. Every failure to write the
// file is a lack of room on this computer, not a damaged backup.
Result<CleanedBackup> surveyInto(TempFile& tmp, const ByteSource& upload, const Context& ctx) {
  if (auto st = tmp.create(); !st) {
    logLine(st.error().text);
    return fail(Error::user(msg::noRoom));
  }
  std::FILE* f = tmp.get();
  PlainCheck plain;  // once it says no, it answers no at once
  std::vector<char> buf(256 * 1024);
  for (;;) {
    if (ctx.done()) return fail(Error::user(tablet::msg::tooSlow));
    auto n = upload(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) return fail(Error::user(msg::noRoom));
    plain.feed(std::string_view(buf.data(), *n));
  }
  if (std::fflush(f) != 0) return fail(Error::user(msg::noRoom));
  auto rewind = [f]() -> Status {
    if (std::fseek(f, 0, SEEK_SET) != 0) return fail(Error::internal("rewinding the saved upload failed"));
    return {};
  };
  if (auto st = rewind(); !st) return fail(st.error());
  if (plain.finish()) return plain.result();
  auto surveyed = surveyBackup(fileSource(f), ctx);
  if (!surveyed) return surveyed;
  if (auto st = rewind(); !st) return fail(st.error());
  return surveyed;
}

void restore(const server::Request& req, server::Response& res, const httplib::ContentReader& reader) {
  // Followed from the upload on: the first pass, the cleaning and the
  // tablet's work all end when the page goes away.
  server::PageWatch watch;
  const Context ctx = watch.context();
  TempFile tmp;
  std::optional<Result<CleanedBackup>> surveyed;
  bool found = server::readFormField(
      req, reader, "file", [&](const ByteSource& upload) { surveyed = surveyInto(tmp, upload, ctx); });
  if (!found || !surveyed) return server::fail(res, Error::user(msg::cantRead));
  if (!*surveyed) {
    const Error& err = surveyed->error();
    return server::fail(res, err.uploadBroke() ? Error::user(msg::cantRead) : err);
  }
  const tablet::WakeLock awake(ctx);
  auto items = restoreUpload(ctx, tmp.get(), **surveyed);
  if (!items) return server::fail(res, items.error());
  server::writeJSON(res, nlohmann::json{{"ok", true}, {"apps", *items}});
}

}  // namespace

int removeRestoreLeftovers() { return platform::removeLeftoverTempFiles(kTempPrefix, kTempSuffix); }

void backupRoutes(server::Router& router) {
  router.link("/api/backup", server::LinkKind::download, backup);
  router.upload("/api/restore", restore);
}

}  // namespace iw::apps
