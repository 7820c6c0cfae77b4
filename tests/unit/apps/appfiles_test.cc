// The checks of an app's zip: path cleaning, the app folder, the skips, the
// program's place and kind, and hostile or broken zips.
#include "apps/appfiles.h"

#include <gtest/gtest.h>

#include <set>

#include "zip_maker.h"

namespace iw::apps {
namespace {

using test::elfHead;
using test::makeZip;
using test::ZipItem;

// The messages are spelled out in full here, so that a change to the words a user sees makes a
// test fail.
const std::string kNotZip = "That file isn't a valid zip.";
const std::string kNoManifest = "That zip doesn't look like an AppLoad app (no manifest file inside).";
const std::string kOtherDevice =
    "The program in this zip was built for a different kind of device, not a Paper Pro tablet.";
const std::string kComputer =
    "The program in this zip was built for a Mac or Windows computer, not a Paper Pro tablet.";

// Gives the paths without order or sizes, so a case can list what it expects in any order.
std::set<std::string> paths(const FileMap& m) {
  std::set<std::string> out;
  for (const auto& [p, e] : m.files) out.insert(p);
  return out;
}

// The path must be in the map, since at() throws otherwise. The bytes behind the map must still be
// alive, because the content is read from them now.
std::string contentOf(const FileMap& m, const std::string& path) {
  EntryReader r(m, m.files.at(path));
  std::string out;
  char buf[4096];
  // n is signed because a read gives 0 at the end and a negative number on an error; the loop
  // stops at either.
  for (long n; (n = r.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The texts go into the JSON without escaping, so they must not hold quotes or backslashes.
std::string manifest(const std::string& application, const std::string& id = "") {
  return R"({"name":"X","application":")" + application + R"(","id":")" + id + R"("})";
}

TEST(CleanPath, LexicalRules) {
  // A ".." removes the name before it, and what is left over stays: in "a/../../b" the first one
  // cancels "a" and the second remains, giving "../b". After a leading slash there is nothing
  // above, so "/../x" becomes "/x". Backslashes count as separators, and a path with nothing left
  // becomes ".".
  std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "a/b/c"},
      {"a//b/./c/", "a/b/c"},
      {"a\\b\\c", "a/b/c"},
      {"a/../../b", "../b"},
      {"../x", "../x"},
      {"/abs/x", "/abs/x"},
      {"/../x", "/x"},
      {"", "."},
      {"./", "."},
      {"a/..", "."},
      {"..", ".."},
      {"a/b/../c", "a/c"},
      {"..\\..\\x", "../../x"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(AppFiles, RefusesWhatIsNotAnApp) {
  auto good = makeZip({{"manifest.json", "{}"}, {"main.qml", std::string(3000, 'q')}});
  // The cases below cut this zip by its size, and size() - 10 would wrap around on an empty
  // string.
  ASSERT_FALSE(good.empty());
  // An empty message means that the zip is accepted. Even the cut of ten bytes must be refused: it
  // falls inside the record of at least 22 bytes that ends a zip, through which its directory is
  // found.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", kNotZip},
      {"text", "this is not a zip file at all, just some words", kNotZip},
      {"truncated", good.substr(0, good.size() / 2), kNotZip},
      {"truncated tail", good.substr(0, good.size() - 10), kNotZip},
      {"no manifest", makeZip({{"main.qml", "x"}, {"sub/readme.txt", "y"}}), kNoManifest},
      {"manifest only as a folder name", makeZip({{"manifest.json/", "", true}, {"a", "b"}}), ""},
  };
  for (const auto& c : cases) {
    auto r = appFiles(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.what;  // a folder entry counts as a candidate, as the name does
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().friendly);
    EXPECT_EQ(r.error().text, c.message) << c.what;
  }
}

// The wanted paths are relative to the chosen app folder. Entries outside that folder are left out
// without an error.
TEST(AppFiles, ChoosesTheAppFolderAndSkips) {
  // The folder is chosen by the length of its path, not its depth: "a/b" has three characters and
  // beats "abcd" with four. Between "aa" and "bb" the first manifest met decides, so "aa" wins
  // although "bb/x" comes earlier in the zip.
  struct Case {
    const char* what;
    // Names are cleaned before they are judged, so "ok/../fine" is kept as "fine" while
    // "a/../../b" is dropped. The name with a NUL inside needs its explicit length of 4, or the
    // string would end early. "unixdir" has no trailing slash and is known as a folder by its mode
    // 040755.
    std::vector<ZipItem> items;
    // A __MACOSX folder is dropped at the top of the zip but kept inside the app folder.
    // "MyAppX/z" starts with the same letters as "MyApp" and still lies outside it, so the
    // comparison has to include the slash.
    std::set<std::string> want;
  } cases[] = {
      {"enclosing folder",
       {{"MyApp/", "", true},
        {"MyApp/external.manifest.json", "{}"},
        {"MyApp/app.qml", "q"},
        {"MyApp/img/icon.png", "i"},
        {"other/file", "o"},
        {"top.txt", "t"}},
       {"external.manifest.json", "app.qml", "img/icon.png"}},
      {"shortest folder wins, not the shallowest",
       {{"abcd/manifest.json", "{}"}, {"a/b/manifest.json", "{}"}, {"a/b/x", "1"}, {"abcd/y", "2"}},
       {"manifest.json", "x"}},
      {"equal lengths: first met",
       {{"bb/x", "1"}, {"aa/manifest.json", "{}"}, {"bb/manifest.json", "{}"}, {"aa/y", "2"}},
       {"manifest.json", "y"}},
      {"top manifest keeps another app's folder",
       {{"manifest.json", "{}"}, {"sub/external.manifest.json", manifest("missing")}, {"sub/prog", "p"}},
       {"manifest.json", "sub/external.manifest.json", "sub/prog"}},
      {"backslashes",
       {{"MyApp\\external.manifest.json", "{}"}, {"MyApp\\qml\\main.qml", "m"}},
       {"external.manifest.json", "qml/main.qml"}},
      {"skips",
       {{"manifest.json", "{}"},
        {"__MACOSX/._manifest.json", "junk"},
        {"dir/.DS_Store", "junk"},
        {"folder/", "", true},
        {"../escape", "x"},
        {"/abs", "x"},
        {"a/../../b", "x"},
        {"./..", "x"},
        {"ok/../fine", "x"},
        {"line\nbreak", "x"},
        {std::string(".\x01\0x", 4), "x"},
        {"del\x7f", "x"},
        {"unixdir", "", false, 040755}},
       {"manifest.json", "fine"}},
      {"__MACOSX below the app folder is kept",
       {{"MyApp/manifest.json", "{}"}, {"MyApp/__MACOSX/keep", "k"}, {"__MACOSX/MyApp/drop", "d"}},
       {"manifest.json", "__MACOSX/keep"}},
      {"escape from the app folder",
       {{"MyApp/manifest.json", "{}"}, {"MyApp/../x", "x"}, {"MyApp/../../y", "y"}, {"MyAppX/z", "z"}},
       {"manifest.json"}},
  };
  for (const auto& c : cases) {
    auto bytes = makeZip(c.items);  // the map reads these bytes: they must outlive it
    auto r = appFiles(bytes);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(paths(*r), c.want) << c.what;
  }
}

TEST(AppFiles, HostileEntriesAreNeutralised) {
  // A symbolic link arrives as a plain file holding the link's text.
  auto linkZip = makeZip({{"manifest.json", "{}"}, {"evil", "/etc/passwd", false, 0120777}});
  // Mode 0120777 marks a symbolic link. Its target comes back as ordinary content, so no link is
  // carried over into the map.
  auto link = appFiles(linkZip);
  ASSERT_TRUE(link);
  EXPECT_EQ(contentOf(*link, "evil"), "/etc/passwd");

  // Duplicate names: the later entry fills the path.
  auto dup = makeZip({{"manifest.json", "{}"}, {"one.txt", "first"}, {"two.txt", "later"}});
  // Both names have seven characters, so the patch leaves the offsets and lengths recorded in the
  // zip correct.
  dup = test::patchBytes(dup, "two.txt", "one.txt");
  auto r = appFiles(dup);
  // Either outcome is fine, but a mix is not: one path with the later content, or a refusal of the
  // whole zip.
  if (r) {
    EXPECT_EQ(paths(*r), (std::set<std::string>{"manifest.json", "one.txt"}));
    EXPECT_EQ(contentOf(*r, "one.txt"), "later");
  } else {
    EXPECT_EQ(r.error().text, kNotZip);  // or the reader refuses the archive as a whole
  }
}

TEST(AppFiles, ManyTinyEntries) {
  // 60,000 tiny entries.
  std::vector<ZipItem> many{{"manifest.json", "{}"}};
  for (int i = 0; i < 60000; ++i) many.push_back({"f/" + std::to_string(i), "x", false, 0, true});
  auto manyZip = makeZip(many);
  auto lots = appFiles(manyZip);
  ASSERT_TRUE(lots);
  // The 60,000 entries and the manifest. The number stays below 65,535, the most that the plain
  // zip format can count.
  EXPECT_EQ(lots->files.size(), 60001u);
}

TEST(AppFiles, BombIsNotExpanded) {
  // 64 MiB of zeros in a zip 1000 times smaller: only its directory is read here.
  const std::uint64_t big = std::uint64_t{64} << 20;
  auto bomb = makeZip({{"manifest.json", "{}"}, {"zeros", "", false, 0, false, big}});
  // Makes sure that the zip really is small: big is 67,108,864 bytes, so the zip must stay under
  // 67,108.
  ASSERT_LT(bomb.size(), big / 1000);
  auto b = appFiles(bomb);
  ASSERT_TRUE(b);
  // The unpacked size is known from the zip's directory, without unpacking the entry.
  EXPECT_EQ(b->files.at("zeros").size, big);
}

TEST(AppFiles, CrcErrorShowsWhenRead) {
  // A CRC error in the last entry is not refused here, but reading it fails.
  auto crc = test::patchBytes(
      makeZip({{"manifest.json", "{}"}, {"last.txt", "the quick brown fox jumps", false, 0, true}}),
      "quick brown", "quick_brown");
  // The patch swaps one character for another of the same length, so the structure stays valid and
  // just the checksum no longer fits.
  auto c = appFiles(crc);
  ASSERT_TRUE(c);
  EntryReader reader(*c, c->files.at("last.txt"));
  // Opening the entry succeeds; the mismatch can't be known until its content has been read and
  // summed.
  ASSERT_TRUE(reader.ok());
  char buf[256];
  long n = 0, got;
  while ((got = reader.read(buf, sizeof buf)) > 0) n += got;
  // The loop above ends on 0 as well as on -1, so the last result has to be checked: 0 would mean
  // that the damaged content passed as whole.
  EXPECT_EQ(got, -1);
}

// manifestOf reports no errors: what it can't read comes back as an empty field. The fields are
// judged one by one, so a number as application leaves that field empty while the id beside it is
// still read.
TEST(ManifestOf, TopLevelExternalManifestOnly) {
  struct Case {
    const char* what;
    // A manifest that names a program needs that file in the zip as well, or appFiles would refuse
    // it before manifestOf is reached. The case with manifest.json does without one because that
    // file's application isn't read.
    std::vector<ZipItem> items;
    std::string application, id;
  } cases[] = {
      {"plain",
       {{"external.manifest.json", R"({"application":"bin/app","id":"my.app"})"}, {"bin/app", "#!/bin/sh\n"}},
       "bin/app",
       "my.app"},
      {"keys in capitals",
       {{"external.manifest.json", R"({"Application":"a","ID":"x"})"}, {"a", "#!/bin/sh\n"}},
       "a",
       "x"},
      {"wrong types", {{"external.manifest.json", R"({"application":5,"id":"x"})"}}, "", "x"},
      {"not an object", {{"external.manifest.json", R"(["application"])"}}, "", ""},
      {"broken json", {{"external.manifest.json", R"({"application":)"}}, "", ""},
      {"trailing text after the value", {{"external.manifest.json", R"({"id":"x"} trailing)"}}, "", "x"},
      {"manifest.json is not read", {{"manifest.json", R"({"application":"a","id":"x"})"}}, "", ""},
      {"below the top", {{"manifest.json", "{}"}, {"sub/external.manifest.json", R"({"id":"x"})"}}, "", ""},
  };
  for (const auto& c : cases) {
    auto bytes = makeZip(c.items);  // the map reads these bytes: they must outlive it
    auto r = appFiles(bytes);
    ASSERT_TRUE(r) << c.what;
    auto m = manifestOf(*r);
    EXPECT_EQ(m.application, c.application) << c.what;
    EXPECT_EQ(m.id, c.id) << c.what;
  }
}

TEST(FixLayout, FindsAndChecksTheProgram) {
  // ELF machine numbers: 183 is 64-bit ARM and 62 is x86-64.
  auto arm = elfHead(183), x86 = elfHead(62);
  // When the program already lies where the manifest says, everything stays, even "src/main.c".
  // When it is found in a build folder, it moves to the named place and the map shrinks:
  // "build/app" becomes "app", the manifests and the top icon.png stay, and the sources, notes and
  // assets go.
  struct Case {
    const char* what;
    // Files too short to judge are let through. An ELF header holds its machine number in bytes 18
    // and 19, counted from 0, so the first 19 bytes cut it in half. An application path that is
    // absolute or climbs out with ".." isn't looked up at all.
    std::vector<ZipItem> items;
    // For the 2 MiB manifest an empty error is the proof: it names a program that isn't there, so
    // reading its application would have led to a refusal.
    std::string error;             // empty: accepted
    std::set<std::string> want{};  // paths when accepted (empty: not checked)
  } cases[] = {
      {"program in place keeps the map",
       {{"external.manifest.json", manifest("bin/app")}, {"bin/app", arm}, {"src/main.c", "c"}},
       "",
       {"external.manifest.json", "bin/app", "src/main.c"}},
      {"program moved out of build/",
       {{"external.manifest.json", manifest("app")},
        {"manifest.json", "{}"},
        {"icon.png", "i"},
        {"build/app", arm},
        {"src/main.c", "c"},
        {"notes.txt", "n"},
        {"assets/icon.png", "i"}},
       "",
       {"external.manifest.json", "manifest.json", "icon.png", "app"}},
      {"dist/ after bin/",
       {{"external.manifest.json", manifest("run.sh")}, {"dist/run.sh", "#!/bin/sh\n"}},
       "",
       {"external.manifest.json", "run.sh"}},
      {"no program",
       {{"external.manifest.json", manifest("app")}, {"src/app.c", "c"}},
       "This zip has no program file named \u201c"
       "app\u201d, which its manifest says to start. Build the "
       "app first, then zip the folder that contains the built program."},
      {"application with .. is not checked", {{"external.manifest.json", manifest("../x")}, {"a", "b"}}, ""},
      {"absolute application is not checked", {{"external.manifest.json", manifest("/bin/x")}}, ""},
      {"x86-64", {{"external.manifest.json", manifest("app")}, {"app", x86}}, kOtherDevice},
      {"arm64", {{"external.manifest.json", manifest("app")}, {"app", arm}}, ""},
      {"Mac", {{"external.manifest.json", manifest("app")}, {"app", "\xcf\xfa\xed\xfe rest"}}, kComputer},
      {"Mac universal",
       {{"external.manifest.json", manifest("app")}, {"app", "\xca\xfe\xba\xbe rest"}},
       kComputer},
      {"Windows",
       {{"external.manifest.json", manifest("app.exe")}, {"app.exe", std::string("MZ\x90\x00rest", 8)}},
       kComputer},
      {"script", {{"external.manifest.json", manifest("app")}, {"app", "#!/bin/sh\necho hi\n"}}, ""},
      {"short ELF passes", {{"external.manifest.json", manifest("app")}, {"app", x86.substr(0, 19)}}, ""},
      {"tiny file passes", {{"external.manifest.json", manifest("app")}, {"app", "MZ"}}, ""},
      {"2 MiB manifest: no application read",
       {{"external.manifest.json",
         R"({"pad":")" + std::string(2 << 20, 'p') + R"(","application":"missing"})"}},
       ""},
  };
  for (const auto& c : cases) {
    auto bytes = makeZip(c.items);  // the map reads these bytes: they must outlive it
    auto r = appFiles(bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().friendly);
      EXPECT_EQ(r.error().text, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    // Cases without a list of paths check just that the zip is accepted.
    if (!c.want.empty()) {
      EXPECT_EQ(paths(*r), c.want) << c.what;
    }
  }
}

}  // namespace
}  // namespace iw::apps
