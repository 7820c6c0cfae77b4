// Version comparison and the app name patterns.
#include <gtest/gtest.h>

#include <string>

#include "core/names.h"
#include "core/version.h"

namespace iw {
namespace {

// Two tables pin the rules in core/version.h and core/names.h. The first runs cmpVersion over
// pairs of versions in both orders, the second puts each name through appIDRule and
// folderNameRule. Rows share no state, so one can be added or moved freely.
TEST(CmpVersion, ComparesNumberByNumber) {
  struct Case {
    const char *a, *b;
    int want;
  };
  // Missing parts count as 0, and so does a part that is not all digits: "3.22a" reads as 3.0, so
  // it equals "3.0" and is below "3.1".
  const Case cases[] = {
      {"3.22", "3.22.0.0", 0},
      {"3.9", "3.22", -1},
      {"3.22a", "3.0", 0},
      {"3.22a", "3.1", -1},
      {"", "", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"1.10", "1.9", 1},
      {"3.22.0.5", "3.22.0.4", 1},
      {"0.13.13", "0.13.13", 0},
      {"dev", "0.0", 0},
      {"1..2", "1.0.2", 0},
      {"-1", "0", 0},
      {"01.2", "1.2", 0},
      {"4", "3.99.99", 1},
      {"1.2 ", "1.2", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmpVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign exactly, so results are held to -1, 0 and 1.
    EXPECT_EQ(cmpVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(NameRules, AppIdsAndFolderNames) {
  struct Case {
    std::string name;
    bool id, folder;
  };
  // Ids end at 64 characters, folder names at 100.
  const Case cases[] = {
      {"notes", true, true},
      {"a", true, true},
      {"9lives", true, true},
      {"my.app_v-2", true, true},
      {"My App", false, true},
      {"Notes", false, true},
      {".hidden", false, false},
      {"-dash", false, false},
      {"", false, false},
      {"a/b", false, false},
      {"a\tb", false, false},
      {"caf\xC3\xA9", false, false},
      {std::string(64, 'a'), true, true},
      {std::string(65, 'a'), false, true},
      {std::string(100, 'A'), false, true},
      {std::string(101, 'a'), false, false},
      {"..", false, false},
      {"a..", true, true},
      {"_x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appIDRule(c.name), c.id) << c.name;
    EXPECT_EQ(folderNameRule(c.name), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace iw
