#pragma once
// Backup and restore tests: a simulated tablet with the program connected,
// its apps folder written and compared from outside, the backup downloaded
// and restores uploaded as the page does.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "backup_tar.h"
#include "program_fixture.h"

namespace iw::test {

namespace fs = std::filesystem;

/// Everything under a folder: relative path -> kind, mode and content.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string rel = fs::relative(it->path(), dir).string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    std::string what = S_ISDIR(st.st_mode) ? "dir " : S_ISREG(st.st_mode) ? "file " : "other ";
    what += mode;
    if (S_ISREG(st.st_mode)) what += " " + slurp(it->path());
    out[rel] = what;
  }
  return out;
}

/// Writes a file (and its folders) with a mode.
inline void put(const fs::path& file, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  fs::permissions(file, mode);
}

struct Download {
  int status = 0;
  std::string type, disposition, body;
};

/// The program connected to its own simulated tablet.
struct Rig {
  explicit Rig(SimOptions o = {}) : sim(o) {
    if (!sim.ok()) return;
    program = std::make_unique<Program>(std::map<std::string, std::string>{{"INKWREN_SYSROOT", sim.sysroot}});
    if (program->ok()) connected = program->connect(sim);
  }
  fs::path apps() const { return fs::path(sim.home) / "xovi/exthome/appload"; }

  /// GET /api/backup?t=token (or another t).
  Download backup(std::string t = "") {
    if (t.empty()) t = program->token;
    httplib::Client c("127.0.0.1", program->port());
    c.set_read_timeout(300, 0);
    Download d;
    auto r = c.Get(("/api/backup?t=" + t).c_str());
    if (!r) return d;
    d.status = r->status;
    d.type = r->get_header_value("Content-Type");
    d.disposition = r->get_header_value("Content-Disposition");
    d.body = r->body;
    return d;
  }

  /// POSTs the bytes as the form field "file" of a multipart upload.
  nlohmann::json restore(const std::string& bytes, const std::string& field = "file") {
    httplib::Client c("127.0.0.1", program->port());
    c.set_read_timeout(600, 0);
    c.set_write_timeout(600, 0);
    httplib::MultipartFormDataItems items = {{"note", "hello", "", ""},
                                             {field, bytes, "backup.tar.gz", "application/gzip"}};
    auto r = c.Post("/api/restore", httplib::Headers{{"X-Inkwren", program->token}}, items);
    if (!r) return {{"transport error", httplib::to_string(r.error())}};
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded()) return {{"undecodable answer", r->body}, {"status", r->status}};
    return j;
  }

  SimTablet sim;
  std::unique_ptr<Program> program;
  bool connected = false;
};

/// A test suite sharing one rig; each test starts from an empty apps folder.
class BackupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig(); }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(rig_->sim.ok()) << rig_->sim.error;
    ASSERT_TRUE(rig_->connected) << rig_->program->log();
    rig_->sim.ctl("reset");
    std::error_code ec;
    fs::remove_all(rig_->apps(), ec);
    fs::create_directories(rig_->apps());
    fs::remove(fs::path(rig_->sim.state) / "bin/tar", ec);
    fs::remove(fs::path(rig_->sim.state) / "bin/mv", ec);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "program log:\n" << rig_->program->log();
  }
  inline static Rig* rig_ = nullptr;
};

}  // namespace iw::test
