// A backup download that the browser stops halfway.
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "backup_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;

// The fixture fills the emptied apps folder with random data, and the test asks for a backup over
// a raw socket, which lets it close the connection after a chosen number of bytes. It then watches
// the tablet for a leftover tar process, the program's log for a backup copy line, and a second
// backup for complete files.
constexpr std::size_t kAppBytes = 12u << 20;  // three apps of incompressible data

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  // Whole 8-byte words are filled, so a size that is no multiple of 8 would end in zero bytes.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

class BackupFaults : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // itself.
    if (HasFatalFailure()) return;
    for (int i = 1; i <= 3; ++i) {
      auto app = rig_->apps() / ("app" + std::to_string(i));
      put(app / "data.bin", noise(kAppBytes, i));
      put(app / ".inkwren-version", "1.0\n");
    }
  }
};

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
  // Half of 3 x 12 MiB is 18,874,368 bytes.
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
  // Without this count an archive holding no data.bin would pass the loop.
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace iw::test
