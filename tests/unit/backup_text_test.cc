// The free-space check's reading of df and the restore's tablet commands.
#include <gtest/gtest.h>

#include "apps/backup.h"

namespace iw::apps {
namespace {

// Checks how the restore's free-space test reads a df figure and what shell text the backup
// commands consist of. The figure is in units of 1024 bytes and is compared with the backup's size
// plus 50 MB; text without a positive number at its start never blocks a restore. The command
// checks compare strings and run nothing.
TEST(SpaceCheck, RefusesOnlyWhenDfReportsTooLittle) {
  constexpr std::uint64_t MiB = 1048576;
  struct Case {
    const char* df;
    std::uint64_t total;
    const char* refusal;  // nullptr: the restore goes ahead
  };
  // For 100 MB the need is 150 × 1024 = 153600. One less is refused and shown as 149 MB, because
  // the division rounds down.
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

TEST(BackupCommands, QuoteTheAppsFolder) {
  // Status 3 marks a folder that cannot be entered, apart from tar's own failures. Errors are
  // discarded, and names starting with .iw- at the top are left out.
  EXPECT_EQ(
      backupCommand("/home/root/xovi/exthome/appload"),
      "exec 2>/dev/null; cd '/home/root/xovi/exthome/appload' || exit 3; tar -czf - --exclude='./.iw-*' .");
  // The parent folder is measured, after the trailing slash is dropped. A quote in the name closes
  // the quoted text, adds an escaped quote and opens it again.
  EXPECT_EQ(freeSpaceCommand("/opt/it's/apps/"), "df -kP '/opt/it'\\''s' 2>/dev/null | awk 'END{print $4}'");
  // The parent of a top-level folder is the root, not an empty path.
  EXPECT_EQ(freeSpaceCommand("/apps"), "df -kP '/' 2>/dev/null | awk 'END{print $4}'");
  auto script = restoreScript("/opt/it's");
  EXPECT_TRUE(script.starts_with("APPDIR='/opt/it'\\''s'\n#!/bin/sh\n")) << script;
  EXPECT_NE(script.find("tar -xzf - -C \"$NEW\""), std::string::npos);
}

}  // namespace
}  // namespace iw::apps
