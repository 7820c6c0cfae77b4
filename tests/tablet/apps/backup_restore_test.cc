// /api/backup and /api/restore against the real program and the simulated
// tablet: the download, the round trip onto a second tablet, hostile and
// broken uploads, and the free-space check.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "backup_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;

const std::string kNotBackup = "That file isn't an Inkwren apps backup.";
const std::string kNoApps = "That backup doesn't contain any apps.";
const std::string kCantRead = "Couldn't read that file.";

// Two apps with settings, a hidden file, modes, and a leftover staging folder.
void writeApps(const fs::path& apps) {
  put(apps / "notes/manifest.json", R"({"name":"Notes"})");
  put(apps / "notes/.inkwren-version", "1.2.0\n");
  put(apps / "notes/bin/run", "#!/bin/sh\necho hi\n", fs::perms(0755));
  put(apps / "notes/.config/settings.ini", "dark=1\n", fs::perms(0600));
  put(apps / "My Tool/external.manifest.json", R"({"name":"My Tool","application":"tool"})");
  put(apps / ".iw-install-x/leftover", "staging of an install");
}

std::string today() {
  char buf[16];
  std::time_t t = std::time(nullptr);
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::localtime(&t));
  return buf;
}

TEST_F(BackupTest, DownloadsEveryAppUnderTodaysName) {
  writeApps(rig_->apps());
  auto d = rig_->backup();
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.type, "application/gzip");
  EXPECT_EQ(d.disposition, "attachment; filename=\"Inkwren-Apps-Backup-" + today() + ".tar.gz\"");
  std::map<std::string, std::string> got;
  for (const auto& m : readTar(d.body)) got[m.name] = m.content;
  EXPECT_EQ(got.count("./"), 1u);
  EXPECT_EQ(got["./notes/.config/settings.ini"], "dark=1\n");
  EXPECT_EQ(got["./notes/.inkwren-version"], "1.2.0\n");
  EXPECT_EQ(got.count("./My Tool/external.manifest.json"), 1u);
  for (const auto& [name, content] : got) EXPECT_EQ(name.find(".iw-"), std::string::npos) << name;
  EXPECT_EQ(got.count("!error"), 0u);
}

TEST_F(BackupTest, DownloadAnswersInPlainTextWhenItCannot) {
  auto wrong = rig_->backup("0123456789abcdef0123456789abcdeX");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "forbidden\n");

  // tar fails before it writes anything
  const auto tarStandIn = fs::path(rig_->sim.state) / "bin/tar";
  put(tarStandIn, "#!/bin/sh\nexit 2\n", fs::perms(0755));
  auto broken = rig_->backup();
  fs::remove(tarStandIn);
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "Couldn't start the backup.");
  EXPECT_NE(rig_->program->log().find("backup tar: exit status 2"), std::string::npos);

  fs::remove_all(rig_->apps());  // no apps folder: no apps
  auto missing = rig_->backup();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "There are no apps on the tablet to back up.");

  Program unconnected;
  ASSERT_TRUE(unconnected.ok()) << unconnected.error;
  httplib::Client c("127.0.0.1", unconnected.port());
  auto r = c.Get(("/api/backup?t=" + unconnected.token).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "Not connected to the tablet. Go back, reconnect and try again.");
}

TEST_F(BackupTest, EmptyAppsFolderBacksUpAndRestoresToNoApps) {
  auto d = rig_->backup();
  ASSERT_EQ(d.status, 200);
  auto members = readTar(d.body);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "./");
  EXPECT_EQ(rig_->restore(d.body), (json{{"ok", false}, {"error", kNoApps}}));
}

// Backup from one tablet, restore onto another that has an older copy of one
// app and an app of its own: byte-for-byte the same apps, modes and hidden
// files; the tablet's own app untouched; the older copy replaced whole.
TEST_F(BackupTest, RoundTripOntoASecondTablet) {
  writeApps(rig_->apps());
  auto d = rig_->backup();
  ASSERT_EQ(d.status, 200);

  Rig other;
  ASSERT_TRUE(other.connected) << other.sim.error;
  put(other.apps() / "notes/old-only.txt", "from the old copy");
  put(other.apps() / "notes/manifest.json", R"({"name":"Old Notes"})");
  put(other.apps() / "mine/manifest.json", R"({"name":"Mine"})");
  auto mine = snapshot(other.apps() / "mine");

  auto a = other.restore(d.body);
  EXPECT_EQ(a, (json{{"ok", true}, {"apps", {"My Tool", "notes"}}})) << other.program->log();
  // The tablet's own backup needs no cleaning: it went as it was.
  EXPECT_NE(other.program->log().find("restore: the backup is in the tablet's own form"), std::string::npos)
      << other.program->log();
  EXPECT_EQ(snapshot(other.apps() / "notes"), snapshot(rig_->apps() / "notes"));
  EXPECT_EQ(snapshot(other.apps() / "My Tool"), snapshot(rig_->apps() / "My Tool"));
  EXPECT_EQ(snapshot(other.apps() / "mine"), mine);
  for (const auto& e : fs::directory_iterator(other.apps()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".iw-")) << e.path();
}

// Uploads that are refused: the answer, and the tablet's apps as before.
TEST_F(BackupTest, RefusedUploadsChangeNothing) {
  writeApps(rig_->apps());
  const auto before = snapshot(rig_->apps());
  const std::string good = makeTar({{"./notes/", 'd', 0755}, {"./notes/x", 'f', 0644, "new"}});
  const std::vector<Member> dropped = {{"./", 'd'},
                                       {"../escape", 'f', 0644, "x"},
                                       {"/abs", 'f', 0644, "x"},
                                       {"./.iw-restore/notes/x", 'f', 0644, "x"},
                                       {"./bad|name/x", 'f', 0644, "x"},
                                       {"./notes/link", 'l', 0777, "/etc/shadow"},
                                       {"./notes/dev", 'c', 0644},
                                       {"./notes/fifo", 'p', 0644}};
  struct Case {
    const char* what;
    std::string upload;
    std::string error;
  };
  const Case cases[] = {
      {"not gzip", "just some text\n", kNotBackup},
      {"plain tar", makeTar({{"./notes/x", 'f', 0644, "new"}}, false), kNotBackup},
      {"truncated gzip", good.substr(0, good.size() - 12), kNotBackup},
      {"empty backup", makeTar({{"./", 'd', 0755}}), kNoApps},
      {"only members that are dropped", makeTar(dropped), kNoApps},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig_->restore(c.upload), (json{{"ok", false}, {"error", c.error}})) << c.what;
    EXPECT_EQ(snapshot(rig_->apps()), before) << c.what;
  }
  EXPECT_EQ(rig_->restore(good, "other"), (json{{"ok", false}, {"error", kCantRead}}));
  auto notForm = rig_->program->call("/api/restore", json{{"file", "x"}});
  EXPECT_EQ(notForm, (json{{"ok", false}, {"error", kCantRead}}));
  EXPECT_EQ(snapshot(rig_->apps()), before);
}

// A backup with members that are dropped and others that are cleaned.
TEST_F(BackupTest, RestoresWhatIsSafeAndDropsTheRest) {
  put(rig_->apps() / "keep/x", "untouched");
  auto a = rig_->restore(makeTar({
      {"./", 'd', 0755},
      {"tool/", 'd', 0755},  // no leading "./"
      {"tool/run", 'f', 04755, "#!/bin/sh\n"},
      {"./tool/link", 'l', 0777, "/etc/passwd"},
      {"./tool/hard", 'h', 0644, "tool/run"},
      {"./readme.txt", 'f', 0640, "top-level file"},
      {"./.hidden/x", 'f', 0644, "x"},
      {"../../etc/evil", 'f', 0644, "x"},
  }));
  EXPECT_EQ(a, (json{{"ok", true}, {"apps", {"readme.txt", "tool"}}}));
  std::map<std::string, std::string> want = {{"keep", "dir 0755"},
                                             {"keep/x", "file 0644 untouched"},
                                             {"readme.txt", "file 0640 top-level file"},
                                             {"tool", "dir 0755"},
                                             {"tool/run", "file 0755 #!/bin/sh\n"}};
  EXPECT_EQ(snapshot(rig_->apps()), want);
  EXPECT_FALSE(fs::exists(fs::path(rig_->sim.home) / "etc/evil"));
  EXPECT_FALSE(fs::exists(fs::path(rig_->sim.home) / "xovi/etc/evil"));
}

// 100 MiB of files: refused with 140 MiB free, restored with 160 MiB.
TEST_F(BackupTest, FreeSpaceCheck) {
  const std::string zeros(100u << 20, '\0');
  const std::string upload = makeTar({{"./big/", 'd', 0755}, {"./big/zeros", 'f', 0644, zeros}});
  ASSERT_EQ(rig_->sim.ctl("space", std::to_string(140 * 1024)), 0);
  EXPECT_EQ(
      rig_->restore(upload),
      (json{{"ok", false},
            {"error",
             "The tablet doesn't have enough free space for this backup (it needs about 150 MB, the tablet "
             "has 140 MB free)."}}));
  EXPECT_FALSE(fs::exists(rig_->apps() / "big"));
  ASSERT_EQ(rig_->sim.ctl("space", std::to_string(160 * 1024)), 0);
  EXPECT_EQ(rig_->restore(upload), (json{{"ok", true}, {"apps", {"big"}}}));
  EXPECT_EQ(fs::file_size(rig_->apps() / "big/zeros"), zeros.size());
}

// A gzip bomb: 10 MiB that unpack to 10 GiB of zeros are cleaned as a
// stream and refused by the free-space check; nothing on the tablet changes.
TEST_F(BackupTest, GzipBombIsRefusedByTheFreeSpaceCheck) {
  writeApps(rig_->apps());
  const auto before = snapshot(rig_->apps());
  const std::string bomb = gzipBomb(10);
  EXPECT_LT(bomb.size(), 12u << 20);
  ASSERT_EQ(rig_->sim.ctl("space", std::to_string(4 << 20)), 0);  // 4 GiB free
  EXPECT_EQ(rig_->restore(bomb),
            (json{{"ok", false},
                  {"error",
                   "The tablet doesn't have enough free space for this backup (it needs about 10290 MB, the "
                   "tablet has 4096 MB free)."}}));
  EXPECT_EQ(snapshot(rig_->apps()), before);
}

// A few hundred bytes declaring a sparse file of 1 TiB: refused at once by
// the free-space check, from the headers alone.
TEST_F(BackupTest, SparseBombIsRefusedFromItsHeaders) {
  writeApps(rig_->apps());
  const auto before = snapshot(rig_->apps());
  ASSERT_EQ(rig_->sim.ctl("space", std::to_string(4 << 20)), 0);
  EXPECT_EQ(
      rig_->restore(sparseBomb(std::uint64_t{1} << 40)),
      (json{{"ok", false},
            {"error",
             "The tablet doesn't have enough free space for this backup (it needs about 1048626 MB, the "
             "tablet has 4096 MB free)."}}));
  EXPECT_EQ(snapshot(rig_->apps()), before);
}

// The page goes away while a large restore unpacks on the tablet: the
// program stops cleaning and sending, and the staging folder goes.
TEST_F(BackupTest, RestoreStopsWhenThePageGoes) {
  writeApps(rig_->apps());
  const auto before = snapshot(rig_->apps());
  ASSERT_EQ(rig_->sim.ctl("space", std::to_string(100 << 20)), 0);  // 100 GiB free
  const std::string boundary = "iwboundary7";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.tar.gz\"\r\n\r\n" +
      gzipBomb(1) + "\r\n--" + boundary + "--\r\n";
  int s = dialLoopback(rig_->program->port(), 5);
  ASSERT_GE(s, 0);
  const std::string head =
      "POST /api/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig_->program->port()) +
      "\r\nX-Inkwren: " + rig_->program->token +
      "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::string request = head + body;
  for (std::size_t at = 0; at < request.size();) {
    auto n = ::send(s, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  const fs::path staging = rig_->apps() / ".iw-restore";
  // After the first pass over 1 GiB of zeros (slow on a loaded machine).
  const bool unpacking = eventually([&] { return fs::exists(staging); }, 300s);
  ::close(s);  // the page goes
  ASSERT_TRUE(unpacking) << rig_->program->log();
  EXPECT_TRUE(eventually([&] {
    return !fs::exists(staging) && !fs::exists(rig_->apps() / ".iw-restore-dead") &&
           !fs::exists(rig_->apps() / ".iw-restore-swap");
  }));
  // The program's own work ends too: its processor time stops growing.
  auto cpu = [&] {
    std::string stat = slurp("/proc/" + std::to_string(rig_->program->pid()) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) in >> field;  // state ... cmajflt
    long utime = 0, stime = 0;
    in >> utime >> stime;
    return utime + stime;
  };
  EXPECT_TRUE(eventually([&] {
    long a = cpu();
    std::this_thread::sleep_for(500ms);
    return cpu() - a <= 2;  // clock ticks of a hundredth of a second
  }));
  EXPECT_EQ(snapshot(rig_->apps()), before);
  EXPECT_NE(rig_->program->log().find("restore failed: "), std::string::npos) << rig_->program->log();
}

// The tablet's tar fails (its disk is full): the staging folder is removed,
// the apps are as before, and the log has the command's output.
TEST_F(BackupTest, UnpackingFailureLeavesTheAppsAsTheyWere) {
  writeApps(rig_->apps());
  const auto before = snapshot(rig_->apps());
  put(fs::path(rig_->sim.state) / "bin/tar",
      "#!/bin/sh\ncat >/dev/null\necho 'tar: write error: No space left on device' >&2\nexit 2\n",
      fs::perms(0755));
  auto a = rig_->restore(makeTar({{"./notes/", 'd', 0755}, {"./notes/x", 'f', 0644, "new"}}));
  EXPECT_EQ(a,
            (json{{"ok", false},
                  {"error",
                   "Couldn't restore the apps. Check the tablet is still connected and has free space, then "
                   "try again."}}));
  EXPECT_EQ(snapshot(rig_->apps()), before);
  auto log = rig_->program->log();
  EXPECT_NE(log.find("restore failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
}

}  // namespace
}  // namespace iw::test
