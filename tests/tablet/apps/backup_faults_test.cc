// Backup and restore cut short. A restore whose link drops, whose page goes
// away or whose tablet loses power, at a point of the upload to the tablet or
// of the swap, leaves every app the old copy or the new one, whole; once the
// next restore has run no staging folder is left. A download that the
// browser stops ends the tablet's tar and the next backup is whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "apps/backup.h"
#include "backup_fixture.h"
#include "tablet/messages.h"

namespace iw::test {
namespace {

using nlohmann::json;

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Sends a restore of `upload` as the page does, on a connection of its own,
// and returns the socket without reading the answer.
int sendRestore(int port, const std::string& token, const std::string& upload) {
  int sock = dialLoopback(port, 120);
  if (sock < 0) return sock;
  const std::string boundary = "----cut-short-boundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.tar.gz\"\r\n"
                     "Content-Type: application/gzip\r\n\r\n" +
                     upload + "\r\n--" + boundary + "--\r\n";
  std::string req = "POST /api/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Inkwren: " + token +
                    "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t at = 0; at < req.size();) {
    auto n = ::write(sock, req.data() + at, req.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  return sock;
}

// The JSON answer on the socket (closed afterwards), or {"no answer": what came}.
json readAnswer(int sock) {
  std::string got;
  char buf[4096];
  std::size_t want = std::string::npos;
  for (;;) {
    auto head = got.find("\r\n\r\n");
    if (head != std::string::npos && want == std::string::npos) {
      auto cl = got.find("Content-Length: ");
      if (cl != std::string::npos && cl < head) want = head + 4 + std::stoul(got.substr(cl + 16));
    }
    if (want != std::string::npos && got.size() >= want) break;
    auto n = ::read(sock, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(sock);
  if (want == std::string::npos || got.size() < want) return {{"no answer", got}};
  auto j = json::parse(got.substr(got.find("\r\n\r\n") + 4, want), nullptr, false);
  if (j.is_discarded()) return {{"no answer", got}};
  return j;
}

class BackupFaults : public BackupTest {
 protected:
  // app1 to app3 in version 1 on the tablet.
  void writeOldApps() {
    std::error_code ec;
    fs::remove_all(rig_->apps(), ec);
    for (int i = 1; i <= 3; ++i) {
      auto app = rig_->apps() / ("app" + std::to_string(i));
      put(app / "data.bin", noise(kAppBytes, i));
      put(app / ".inkwren-version", "1.0\n");
    }
  }

  // A backup of app1 to app4 in version 2.
  static std::string newBackup() {
    std::vector<Member> m = {{"./", 'd', 0755}};
    for (int i = 1; i <= 4; ++i) {
      std::string app = "./app" + std::to_string(i);
      m.push_back({app + "/", 'd', 0755});
      m.push_back({app + "/data.bin", 'f', 0644, noise(kAppBytes, 100 + i)});
      m.push_back({app + "/.inkwren-version", 'f', 0644, "2.0\n"});
    }
    return makeTar(m);
  }

  // What one app folder holds in a version (empty: no such app).
  static std::map<std::string, std::string> appIn(int i, int version) {
    std::string app = "app" + std::to_string(i);
    if (version == 1 && i == 4) return {};
    return {{app, "dir 0755"},
            {app + "/.inkwren-version", "file 0644 " + std::to_string(version) + ".0\n"},
            {app + "/data.bin", "file 0644 " + noise(kAppBytes, version == 1 ? i : 100 + i)}};
  }

  // The version (1 or 2) that each app is in, whole; 0 for one that is
  // missing or mixed. app4 is new in version 2: absent counts as version 1.
  // Nothing else is in the apps folder but hidden folders.
  std::vector<int> versions() {
    auto now = snapshot(rig_->apps());
    std::vector<int> out;
    for (int i = 1; i <= 4; ++i) {
      std::string app = "app" + std::to_string(i);
      std::map<std::string, std::string> got;
      for (auto it = now.begin(); it != now.end();) {
        if (it->first == app || it->first.starts_with(app + "/")) {
          got.insert(*it);
          it = now.erase(it);
        } else {
          ++it;
        }
      }
      out.push_back(got == appIn(i, 2) ? 2 : got == appIn(i, 1) ? 1 : 0);
    }
    for (const auto& [name, what] : now) EXPECT_TRUE(name.starts_with(".iw-")) << name;
    return out;
  }

  // The hidden folders that restores leave in the apps folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(rig_->apps()))
      if (e.path().filename().string().starts_with(".iw-")) out.push_back(e.path().filename());
    return out;
  }

  // Waits until no restore script runs on the tablet any more; a swap that
  // goes on by itself has ended when its folder is gone.
  void waitForScripts(bool swapGoesOn) {
    ASSERT_TRUE(eventually([&] {
      std::string out;
      rig_->sim.ssh("pidof tar mv head sync || true", &out);
      return out.find_first_of("0123456789") == std::string::npos &&
             !(swapGoesOn && fs::exists(rig_->apps() / ".iw-restore-swap"));
    }));
  }

  // How many failed restores the program has logged.
  std::size_t failuresLogged() {
    auto log = rig_->program->log();
    std::size_t n = 0;
    for (auto p = log.find("restore failed: "); p != std::string::npos;
         p = log.find("restore failed: ", p + 1))
      ++n;
    return n;
  }

  static constexpr std::size_t kAppBytes = 3u << 20;  // incompressible
};

TEST_F(BackupFaults, RestoreCutShortLosesNoApp) {
  const std::string upload = newBackup();
  std::size_t cleaned = 0;
  std::size_t at = 0;
  ASSERT_TRUE(apps::cleanBackup(
      [&](char* buf, std::size_t cap) -> Result<std::size_t> {
        std::size_t n = std::min(cap, upload.size() - at);
        std::memcpy(buf, upload.data() + at, n);
        at += n;
        return n;
      },
      [&](std::string_view b) -> Status {
        cleaned += b.size();
        return {};
      }));

  enum class Cut { drop, page, power };
  struct Case {
    const char* what;
    double at;  // share of the cleaned archive that reached the tablet's tar; < 0: in the swap
    Cut cut;
  };
  const Case cases[] = {
      {"link dropped at 10 %", 0.1, Cut::drop},
      {"link dropped at 50 %", 0.5, Cut::drop},
      {"link dropped at 90 %", 0.9, Cut::drop},
      {"page gone at 10 %", 0.1, Cut::page},
      {"page gone at 50 %", 0.5, Cut::page},
      {"page gone at 90 %", 0.9, Cut::page},
      {"link dropped in the swap", -1, Cut::drop},
      {"page gone in the swap", -1, Cut::page},
      {"tablet lost power in the swap", -1, Cut::power},
  };
  const auto paused = fs::path(rig_->sim.state) / "paused";
  const auto tarStandIn = fs::path(rig_->sim.state) / "bin/tar";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeOldApps();
    // The tablet holds with part of the archive unpacked, or in the swap
    // with app1 replaced and app2 moved aside, its new copy not yet in place.
    if (c.at >= 0)
      ASSERT_EQ(rig_->sim.ctl("pause", "tar", "iw-restore", std::to_string(std::size_t(c.at * cleaned))), 0);
    else
      ASSERT_EQ(rig_->sim.ctl("pause", "mv", "restore-swap/app2"), 0);
    const std::size_t failures = failuresLogged();

    int sock = sendRestore(rig_->program->port(), rig_->program->token, upload);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(paused); }));
    if (c.cut == Cut::page) {
      ::close(sock);
      // The program notices and gives up before the tablet carries on.
      EXPECT_TRUE(eventually([&] { return failuresLogged() > failures; }));
    } else {
      ASSERT_EQ(c.cut == Cut::drop ? rig_->sim.ctl("drop") : rig_->sim.ctl("restart", "1"), 0);
      // The program answers with its error text, not a hang-up.
      auto a = readAnswer(sock);
      EXPECT_EQ(a.value("ok", true), false) << a;
      EXPECT_TRUE(a.value("error", "") == std::string(apps::msg::couldntRestore) ||
                  a.value("error", "") == std::string(tablet::msg::lost))
          << a;
    }
    fs::remove(paused);
    waitForScripts(c.at < 0 && c.cut != Cut::power);

    auto v = versions();
    if (c.cut == Cut::power) {
      // Cut with app2 set aside: the next restore puts it back first, even
      // one that then fails.
      EXPECT_EQ(v, (std::vector<int>{2, 0, 1, 1}));
      put(tarStandIn, "#!/bin/sh\ncat >/dev/null\nexit 2\n", fs::perms(0755));
      EXPECT_EQ(rig_->restore(upload).value("ok", true), false);
      fs::remove(tarStandIn);
      EXPECT_EQ(versions(), (std::vector<int>{2, 1, 1, 1}));
    } else if (c.at < 0) {
      // Past the unpacking the swap finishes by itself.
      EXPECT_EQ(v, (std::vector<int>{2, 2, 2, 2}));
    } else {
      EXPECT_EQ(v, (std::vector<int>{1, 1, 1, 1}));
    }

    EXPECT_EQ(rig_->restore(upload), (json{{"ok", true}, {"apps", {"app1", "app2", "app3", "app4"}}}));
    EXPECT_EQ(versions(), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// The browser stops reading the download halfway: the tablet's tar ends, the
// program keeps serving, and the next backup is whole.
TEST_F(BackupFaults, DownloadStoppedHalfway) {
  constexpr std::size_t kBig = 12u << 20;
  for (int i = 1; i <= 3; ++i) {
    auto app = rig_->apps() / ("app" + std::to_string(i));
    put(app / "data.bin", noise(kBig, i));
    put(app / ".inkwren-version", "1.0\n");
  }
  int sock = dialLoopback(rig_->program->port(), 60);
  ASSERT_GE(sock, 0);
  std::string req = "GET /api/backup?t=" + rig_->program->token +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig_->program->port()) + "\r\n\r\n";
  ASSERT_EQ(::write(sock, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::size_t got = 0;
  char buf[65536];
  while (got < 3 * kBig / 2) {
    auto n = ::read(sock, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_GE(got, 3 * kBig / 2);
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
      EXPECT_EQ(m.content.size(), kBig);
      ++files;
    }
  }
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace iw::test
