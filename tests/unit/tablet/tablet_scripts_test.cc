// Every tablet script built into the program expands completely, includes
// are found from the including file's folder as ShellCheck finds them, and a
// script that cannot be built fails on the tablet instead of doing nothing.
#include <gtest/gtest.h>

#include <map>

#include "core/embedded.h"
#include "tablet/scripts.h"

namespace iw::tablet {
namespace {

// Expands tablet scripts in two ways: from the files built into the program, and from a small map
// that stands in for them where exact output and errors matter. The built-in files show that no
// include is left over, the map shows how paths are resolved and which includes are refused. The
// last test covers a script that does not exist, both as an error from expandScript and as the
// text that script hands over to run.
TEST(TabletScripts, EveryBuiltInScriptExpandsWithAllItsIncludes) {
  int seen = 0;
  for (auto file : embeddedNames("")) {
    const auto slash = file.find('/');
    // Takes shell scripts that lie in an area's folder and passes over the web files.
    if (file.starts_with("web/") || !file.ends_with(".sh") || slash == std::string_view::npos) continue;
    // The 3 is the length of ".sh": for "care/status.sh" the name has 14 - 4 - 1 - 3 = 6
    // characters, "status".
    auto s = expandScript(file.substr(0, slash), file.substr(slash + 1, file.size() - slash - 1 - 3));
    ASSERT_TRUE(s) << file << ": " << s.error().text;
    // An include begins with ". ." because its path is relative. The first line has no newline
    // before it, so it needs a check of its own.
    EXPECT_FALSE(s->starts_with(". .")) << file;
    EXPECT_EQ(s->find("\n. ."), std::string::npos) << file;
    ++seen;
  }
  EXPECT_GT(seen, 40);  // every area's scripts and the fragments: over forty today
}

TEST(TabletScripts, AnIncludeIsReplacedByTheFragment) {
  auto raw = embeddedFile("care/status.sh");
  auto frag = embeddedFile("fragments/osv.sh");
  ASSERT_TRUE(raw && frag);
  // Makes sure the include is really there, so that finding the fragment below means it was put
  // in.
  ASSERT_NE(raw->find("\n. ../../tablet/fragments/osv.sh\n"), std::string_view::npos)
      << "status.sh includes osv";
  auto status = expandScript("care", "status");
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_NE(status->find(std::string(*frag)), std::string::npos);
}

TEST(TabletScripts, IncludesResolveFromTheIncludingFilesFolder) {
  // Keys are area and name, while includes use the paths of the source tree: from care,
  // "../../tablet/fragments/f.sh" is "fragments/f.sh", and "../../care/scripts/sib.sh" is
  // "care/sib.sh". std::less<> lets find take a string_view.
  const std::map<std::string, std::string, std::less<>> files = {
      {"care/main.sh", "#!/bin/sh\n. ./sib.sh\n. /etc/profile\n. ../../tablet/fragments/f.sh\nend\n"},
      {"care/sib.sh", "#!/bin/sh\nsib\n. ../../tablet/fragments/g.sh\n"},
      {"fragments/f.sh", "f\n"},
      {"fragments/g.sh", ". ./f.sh\ng\n"},
      {"versions/v.sh", ". ../../care/scripts/sib.sh\n"},
      {"care/loop.sh", ". ./loop.sh\n"},
      {"care/typo.sh", "a\n. ../../tablet/fragments/nope.sh\n"},
      {"care/outside.sh", ". ../other.sh\n"},
      {"care/above.sh", ". ../../../x.sh\n"},
      {"care/notsh.sh", ". ../../tablet/fragments/f\n"},
  };
  // The views returned point into files, which outlives all the calls.
  const ScriptFiles from = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  struct Case {
    std::string_view area, name, want, error;
  };
  // For main, sib.sh gives "sib" and then, through g.sh, "f" and "g"; the second "f" is main's own
  // include. loop.sh includes itself, so only the limit on depth ends it.
  const Case cases[] = {
      // A sibling script (its shebang dropped), a fragment and a fragment's
      // own include; a sourcing line with an absolute path stays.
      {"care", "main", "#!/bin/sh\nsib\nf\ng\n. /etc/profile\nf\nend\n", ""},
      {"versions", "v", "sib\nf\ng\n", ""},
      {"care", "loop", "", "nested too deep"},
      {"care", "typo", "", "care/typo.sh: no script fragments/nope.sh"},
      {"care", "outside", "", "care/outside.sh: include ../other.sh is not a script or fragment"},
      {"care", "above", "", "include ../../../x.sh"},
      {"care", "notsh", "", "include ../../tablet/fragments/f is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.area) + "/" + std::string(c.name));
    auto s = expandScript(from, c.area, c.name);
    // An empty error means the expansion must succeed; otherwise it is a part of the expected
    // message.
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_EQ(*s, c.want);
    } else {
      ASSERT_FALSE(s) << *s;
      EXPECT_NE(s.error().text.find(c.error), std::string::npos) << s.error().text;
    }
  }
}

TEST(TabletScripts, AScriptMissingFromTheBuildIsAnErrorAndFailsOnTheTablet) {
  auto s = expandScript("care", "no-such-script");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text.find("care/no-such-script.sh"), std::string::npos);
  // Variables come first, in single quotes, with the quote in "it's" written as '\''. The script
  // then exits with 70, so the failure shows on the tablet.
  auto run = script("apps", "no-such-script", {{"APPDIR", "/it's here"}});
  EXPECT_TRUE(run.starts_with("APPDIR='/it'\\''s here'\n")) << run;
  EXPECT_NE(run.find("\nexit 70\n"), std::string::npos) << run;
}

}  // namespace
}  // namespace iw::tablet
