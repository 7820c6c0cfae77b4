// The free-space check's reading of df and the backup's and restore's tablet
// commands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "apps/backup.h"
#include "tablet/tablet.h"

namespace iw::apps {
namespace {

TEST(SpaceCheck, RefusesOnlyWhenDfReportsTooLittle) {
  constexpr std::uint64_t MiB = 1048576;
  struct Case {
    const char* df;
    std::uint64_t total;
    const char* refusal;  // nullptr: the restore goes ahead
  };
  const Case cases[] = {
      {"143360\n", 100 * MiB, "it needs about 150 MB, the tablet has 140 MB free"},
      {"163840\n", 100 * MiB, nullptr},
      {"153600\n", 100 * MiB, nullptr},  // exactly enough
      {"153599\n", 100 * MiB, "it needs about 150 MB, the tablet has 149 MB free"},
      {"  51199 \n", 0, "it needs about 50 MB, the tablet has 49 MB free"},
      {"51200", 0, nullptr},
      {"1024kB", 100 * MiB, "it needs about 150 MB, the tablet has 1 MB free"},  // a number first is enough
      {"", 100 * MiB, nullptr},
      {"Available\n", 100 * MiB, nullptr},
      {"0\n", 100 * MiB, nullptr},
      {"-5\n", 100 * MiB, nullptr},
  };
  for (const auto& c : cases) {
    auto r = spaceCheck(c.df, c.total);
    if (!c.refusal) {
      EXPECT_FALSE(r) << c.df << ": " << r->text;
      continue;
    }
    ASSERT_TRUE(r) << c.df;
    EXPECT_TRUE(r->friendly);
    EXPECT_EQ(r->text,
              std::string("The tablet doesn't have enough free space for this backup (") + c.refusal + ").")
        << c.df;
  }
}

// The output of `command` run by sh, and its exit status.
std::pair<std::string, int> runSh(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(("sh -c " + tablet::shq(command)).c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {out, ::pclose(p)};
}

// The commands run as the tablet runs them, in a folder whose name needs
// quoting: the backup takes the apps and leaves the program's own staging
// entries out; the free-space check reads the folder above the apps.
TEST(BackupCommands, RunInAFolderWhoseNameNeedsQuoting) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("iw-backup-" + std::to_string(::getpid())) / "it's";
  const fs::path apps = top / "apps";
  fs::create_directories(apps / "app one");
  fs::create_directories(apps / ".iw-new");
  std::ofstream(apps / "app one" / "manifest.json") << "{}";
  std::ofstream(apps / ".iw-new" / "half") << "x";

  const fs::path archive = top / "backup.tar.gz";
  auto [tgz, rc] = runSh(backupCommand(apps.string()));
  ASSERT_EQ(rc, 0);
  std::ofstream(archive, std::ios::binary) << tgz;
  auto [listing, listed] = runSh("tar -tzf " + tablet::shq(archive.string()) + " | sort");
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(listing, "./\n./app one/\n./app one/manifest.json\n");

  auto [free, dfRc] = runSh(freeSpaceCommand(apps.string() + "/"));
  EXPECT_EQ(dfRc, 0);
  EXPECT_GT(std::atoll(free.c_str()), 0) << free;

  // A folder that is not there: the backup says so with its own status.
  EXPECT_EQ(WEXITSTATUS(runSh(backupCommand((top / "none").string())).second), 3);
  fs::remove_all(top.parent_path());

  auto script = restoreScript("/opt/it's");
  EXPECT_TRUE(script.starts_with("APPDIR='/opt/it'\\''s'\n#!/bin/sh\n")) << script;
  EXPECT_NE(script.find("tar -xzf - -C \"$NEW\""), std::string::npos);
}

}  // namespace
}  // namespace iw::apps
