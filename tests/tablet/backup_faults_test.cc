// Backup and restore cut short: the link dropped or the page gone at about
// 10 %, 50 % and 90 % of the upload to the tablet and during the swap, the
// tablet losing power during the swap, and a download the browser stops.
// Afterwards every app is the old copy or the new one, whole, and once the
// next restore has run no staging folder is left.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "backup_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;

constexpr std::size_t kAppBytes = 12u << 20;  // four apps of incompressible data

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// The tablet's tar taking its input at about 12 MiB/s, so that a fault can
// land at a chosen point of the upload.
const char* kSlowTar =
    "#!/bin/sh\n"
    "case \"$1\" in -x*) ;; *) exec /bin/tar \"$@\" ;; esac\n"
    "/usr/bin/python3 -c 'import sys, time\n"
    "i, o = sys.stdin.buffer, sys.stdout.buffer\n"
    "while True:\n"
    "    b = i.read(262144)\n"
    "    if not b: break\n"
    "    o.write(b); o.flush(); time.sleep(0.02)' | /bin/tar \"$@\"\n";

// The tablet's mv taking half a second.
const char* kSlowMv = "#!/bin/sh\nsleep 0.5\nexec /bin/mv \"$@\"\n";

// The tablet's tar failing after reading its input.
const char* kFailingTar = "#!/bin/sh\ncat >/dev/null\necho 'tar: write error' >&2\nexit 2\n";

// How far the program has read its temporary file (0 to 1), or -1 when no
// restore file is open.
double uploadProgress(pid_t pid) {
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fdDir, fs::directory_options::skip_permission_denied)) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.find("inkwren-restore-") == std::string::npos) continue;
    auto size = fs::file_size(target, ec);
    if (ec || size == 0) continue;
    std::string info = slurp("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
    auto at = info.find("pos:");
    if (at == std::string::npos) continue;
    return std::stod(info.substr(at + 4)) / static_cast<double>(size);
  }
  return -1;
}

class BackupFaults : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 1; i <= 3; ++i) {
      auto app = rig_->apps() / ("app" + std::to_string(i));
      put(app / "data.bin", noise(kAppBytes, i));
      put(app / ".inkwren-version", "1.0\n");
    }
    old_ = snapshot(rig_->apps());
    if (newBackup_.empty()) {
      // The same apps in a newer version, and one more.
      std::vector<Member> m = {{"./", 'd', 0755}};
      for (int i = 1; i <= 4; ++i) {
        std::string app = "./app" + std::to_string(i);
        m.push_back({app + "/", 'd', 0755});
        m.push_back({app + "/data.bin", 'f', 0644, noise(kAppBytes, 100 + i)});
        m.push_back({app + "/.inkwren-version", 'f', 0644, "2.0\n"});
      }
      newBackup_ = makeTar(m);
    }
  }

  // Each app whole, old or new; the first three never missing.
  void expectOldOrNew(const char* what) {
    auto now = snapshot(rig_->apps());
    for (int i = 1; i <= 4; ++i) {
      std::string app = "app" + std::to_string(i);
      std::map<std::string, std::string> got, was;
      for (const auto& [k, v] : now)
        if (k == app || k.starts_with(app + "/")) got[k] = v;
      for (const auto& [k, v] : old_)
        if (k == app || k.starts_with(app + "/")) was[k] = v;
      if (i < 4) ASSERT_FALSE(got.empty()) << what << ": " << app << " is missing";
      if (got.empty() || got == was) continue;
      ASSERT_EQ(got.size(), 3u) << what << ": " << app << " is partly restored";
      EXPECT_EQ(got[app + "/.inkwren-version"], "file 0644 2.0\n") << what << ": " << app;
      EXPECT_EQ(got[app + "/data.bin"], "file 0644 " + noise(kAppBytes, 100 + i)) << what << ": " << app;
    }
  }

  // The tablet back and the program connected (after a drop or a restart).
  void waitForTablet() {
    ASSERT_TRUE(eventually(
        [&] {
          auto s = rig_->program->call("/api/status", json::object(), 30);
          if (s.value("ok", false)) return true;
          rig_->program->connect(rig_->sim);
          return false;
        },
        90s));
  }

  // No restore script left running on the tablet.
  void waitForScripts() {
    ASSERT_TRUE(eventually([&] {
      std::string out;
      rig_->sim.ssh("pidof tar mv python3 || true", &out);
      return out.find_first_of("0123456789") == std::string::npos;
    }));
  }

  // The next restore succeeds and leaves no staging folder.
  void expectNextRestoreClean(const char* what) {
    fs::remove(fs::path(rig_->sim.state) / "bin/tar");
    fs::remove(fs::path(rig_->sim.state) / "bin/mv");
    auto a = rig_->restore(newBackup_);
    EXPECT_EQ(a, (json{{"ok", true}, {"apps", {"app1", "app2", "app3", "app4"}}})) << what;
    for (const auto& e : fs::directory_iterator(rig_->apps()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".iw-")) << what << ": " << e.path();
    old_.clear();
    expectOldOrNew(what);  // now all new
    auto now = snapshot(rig_->apps());
    EXPECT_EQ(now.count("app1/data.bin") + now.count("app4/data.bin"), 2u) << what;
    EXPECT_EQ(now["app1/.inkwren-version"], "file 0644 2.0\n") << what;
  }

  std::map<std::string, std::string> old_;
  inline static std::string newBackup_;
};

TEST_F(BackupFaults, RestoreCutShort) {
  struct Case {
    const char* what;
    double at;          // share of the upload to the tablet; < 0: during the swap
    const char* fault;  // "drop", "restart", or "page" (the page goes away)
  };
  const Case cases[] = {
      {"link dropped at 10 %", 0.1, "drop"},
      {"link dropped at 50 %", 0.5, "drop"},
      {"link dropped at 90 %", 0.9, "drop"},
      {"page gone at 10 %", 0.1, "page"},
      {"page gone at 50 %", 0.5, "page"},
      {"page gone at 90 %", 0.9, "page"},
      {"link dropped in the swap", -1, "drop"},
      {"page gone in the swap", -1, "page"},
      {"tablet lost power in the swap", -1, "restart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    auto bin = fs::path(rig_->sim.state) / "bin";
    put(bin / "tar", kSlowTar, fs::perms(0755));
    if (c.at < 0) put(bin / "mv", kSlowMv, fs::perms(0755));

    httplib::Client client("127.0.0.1", rig_->program->port());
    client.set_read_timeout(600, 0);
    json answer;
    std::thread upload([&] {
      httplib::MultipartFormDataItems items = {{"file", newBackup_, "b.tar.gz", "application/gzip"}};
      auto r = client.Post("/api/restore", httplib::Headers{{"X-Inkwren", rig_->program->token}}, items);
      answer = r ? json::parse(r->body, nullptr, false) : json{{"transport error", true}};
    });
    bool reached = eventually(
        [&] {
          if (c.at < 0) return fs::exists(rig_->apps() / ".iw-restore-swap/.old");
          return uploadProgress(rig_->program->pid()) >= c.at;
        },
        120s);
    EXPECT_TRUE(reached);
    if (std::string(c.fault) == "page")
      client.stop();
    else
      rig_->sim.ctl(c.fault);
    upload.join();
    if (std::string(c.fault) == "drop") {
      EXPECT_EQ(answer.value("ok", true), false) << answer;
    }
    waitForTablet();
    waitForScripts();
    if (std::string(c.fault) == "restart") {
      // The swap was cut with an app set aside: the next restore puts it
      // back first, even one that then fails.
      put(bin / "tar", kFailingTar, fs::perms(0755));
      fs::remove(bin / "mv");
      EXPECT_EQ(rig_->restore(newBackup_).value("ok", true), false);
    }
    expectOldOrNew(c.what);
    if (c.at < 0 && std::string(c.fault) != "restart") {
      // Past the unpacking, the swap finishes by itself: every app is new.
      auto now = snapshot(rig_->apps());
      EXPECT_EQ(now["app4/.inkwren-version"], "file 0644 2.0\n");
    }
    expectNextRestoreClean(c.what);
  }
}

// The browser stops reading the download halfway: the tablet's tar ends, the
// program keeps serving, and the next backup is whole.
TEST_F(BackupFaults, DownloadStoppedHalfway) {
  int sock = dialLoopback(rig_->program->port(), 60);
  ASSERT_GE(sock, 0);
  std::string req = "GET /api/backup?t=" + rig_->program->token +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig_->program->port()) + "\r\n\r\n";
  ASSERT_EQ(::write(sock, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::size_t got = 0;
  char buf[65536];
  while (got < 3 * kAppBytes / 2) {
    auto n = ::read(sock, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_GE(got, 3 * kAppBytes / 2);
  ::close(sock);

  ASSERT_TRUE(eventually([&] {
    std::string out;
    rig_->sim.ssh("pidof tar || true", &out);
    return out.find_first_of("0123456789") == std::string::npos;
  }));
  EXPECT_TRUE(eventually([&] { return rig_->program->log().find("backup copy: ") != std::string::npos; }));
  EXPECT_EQ(rig_->program->call("/api/ping"), (json{{"ok", true}}));
  auto d = rig_->backup();
  ASSERT_EQ(d.status, 200);
  std::size_t files = 0;
  for (const auto& m : readTar(d.body)) {
    EXPECT_NE(m.name, "!error");
    if (m.name.ends_with("/data.bin")) {
      EXPECT_EQ(m.content.size(), kAppBytes);
      ++files;
    }
  }
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace iw::test
