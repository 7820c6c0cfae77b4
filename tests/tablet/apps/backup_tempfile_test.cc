// The restore's temporary file on this computer: removed when the program
// quits in the middle of a restore, and an earlier run's leftovers removed
// at the next start (only files of ours, by name, owner and kind).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "backup_fixture.h"

namespace iw::test {
namespace {

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RestoreTempFile, GoneAfterQuitAndAnEarlierRunsLeftoversGoAtStart) {
  SimTablet sim;
  ASSERT_TRUE(sim.ok()) << sim.error;
  char tmpl[] = "/tmp/iw-tmp-XXXXXX";
  const fs::path tmp = ::mkdtemp(tmpl);
  put(tmp / "inkwren-restore-Ab12Cd.tar.gz", "left by a run that ended abruptly");
  put(tmp / "inkwren-restore-0123456789abcdef.tar.gz", "left on Windows");
  put(tmp / "inkwren-restore-a.tar.gz", "not a name we make");
  put(tmp / "inkwren-restore-Ab12Cd.tar.gz.keep", "not a name we make");
  put(tmp / "someone-else.tar.gz", "not ours");
  fs::create_symlink(tmp / "someone-else.tar.gz", tmp / "inkwren-restore-Zz99Yy.tar.gz");
  const std::vector<std::string> others{"inkwren-restore-Ab12Cd.tar.gz.keep", "inkwren-restore-Zz99Yy.tar.gz",
                                        "inkwren-restore-a.tar.gz", "someone-else.tar.gz"};

  Program p({{"INKWREN_SYSROOT", sim.sysroot}, {"TMPDIR", tmp.string()}});
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(namesIn(tmp), others);
  ASSERT_TRUE(p.connect(sim)) << p.log();

  // The restore held on the tablet before it unpacks: its file is on disk.
  ASSERT_EQ(sim.ctl("pause", "tar", "-xzf"), 0);
  const std::string upload = makeTar({{"./app/", 'd', 0755}, {"./app/a.txt", 'f', 0644, "a"}});
  std::thread restore([&] {
    httplib::Client c("127.0.0.1", p.port());
    httplib::MultipartFormDataItems items = {{"file", upload, "backup.tar.gz", "application/gzip"}};
    (void)c.Post("/api/restore", httplib::Headers{{"X-Inkwren", p.token}}, items);
  });
  EXPECT_TRUE(eventually([&] { return fs::exists(fs::path(sim.state) / "paused"); }));
  EXPECT_EQ(namesIn(tmp).size(), others.size() + 1);
  EXPECT_EQ(p.call("/api/quit"), (nlohmann::json{{"ok", true}}));
  EXPECT_TRUE(p.waitExit(60s).has_value());
  EXPECT_EQ(namesIn(tmp), others);
  fs::remove(fs::path(sim.state) / "paused");
  restore.join();
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace
}  // namespace iw::test
