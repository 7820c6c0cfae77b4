// Every tablet script built into the program expands completely, and one
// that cannot be built fails on the tablet instead of doing nothing.
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "tablet/scripts.h"

namespace iw::tablet {
namespace {

TEST(TabletScripts, EveryBuiltInScriptExpandsWithAllItsIncludes) {
  int seen = 0;
  for (auto file : embeddedNames("")) {
    const auto slash = file.find('/');
    if (file.starts_with("web/") || !file.ends_with(".sh") || slash == std::string_view::npos) continue;
    auto s = expandScript(file.substr(0, slash), file.substr(slash + 1, file.size() - slash - 1 - 3));
    ASSERT_TRUE(s) << file << ": " << s.error().text;
    EXPECT_EQ(s->find("# include: "), std::string::npos) << file;
    ++seen;
  }
  EXPECT_GT(seen, 40);  // every area's scripts: over forty today
}

TEST(TabletScripts, AnIncludeIsReplacedByTheFragment) {
  auto raw = embeddedFile("care/status.sh");
  auto frag = embeddedFile("care/osv.sh");
  ASSERT_TRUE(raw && frag);
  ASSERT_NE(raw->find("\n# include: osv\n"), std::string_view::npos) << "status.sh includes osv";
  auto status = expandScript("care", "status");
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_NE(status->find(std::string(*frag)), std::string::npos);
}

TEST(TabletScripts, AScriptMissingFromTheBuildIsAnErrorAndFailsOnTheTablet) {
  auto s = expandScript("care", "no-such-script");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text.find("care/no-such-script.sh"), std::string::npos);
  auto run = script("apps", "no-such-script", {{"APPDIR", "/it's here"}});
  EXPECT_TRUE(run.starts_with("APPDIR='/it'\\''s here'\n")) << run;
  EXPECT_NE(run.find("\nexit 70\n"), std::string::npos) << run;
}

}  // namespace
}  // namespace iw::tablet
