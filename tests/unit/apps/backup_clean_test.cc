// cleanBackup against real archives made with libarchive: what is kept,
// what is dropped, and which uploads are refused.
#include "apps/backup_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "backup_tar.h"

namespace iw::apps {
namespace {

using test::gzipBomb;
using test::gzipMember;
using test::makeTar;
using test::Member;
using test::readTar;
using test::sparseBomb;

/// A source over bytes in memory, handed out in small pieces.
ByteSource fromBytes(const std::string& bytes, std::size_t piece = 7000) {
  // The position is shared, so copies of the source go on from the same place. The bytes are held
  // by reference and must outlive the source.
  auto pos = std::make_shared<std::size_t>(0);
  return [&bytes, pos, piece](char* buf, std::size_t cap) -> Result<std::size_t> {
    // At the end of the bytes this gives 0, which tells the reader that the input is over. The
    // small pieces make it join data across several calls.
    std::size_t n = std::min({cap, piece, bytes.size() - *pos});
    std::memcpy(buf, bytes.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// After an error, out may hold the part of an archive that was written before it.
struct Cleaned {
  Result<CleanedBackup> result;
  std::string out;
};

// Runs the cleaning with an output that accepts everything, so an error in the result comes from
// the upload itself.
Cleaned clean(const std::string& upload) {
  Cleaned c;
  c.result = cleanBackup(fromBytes(upload), [&](std::string_view b) -> Status {
    c.out.append(b);
    return {};
  });
  return c;
}

// The file contents add up to 38 bytes (16 + 6 + 10 + 6), a sum that later tests rely on. The
// modes differ from one another so that a lost or replaced one shows.
const std::vector<Member> kTwoApps = {
    {"./", 'd', 0755},
    {"./notes/", 'd', 0755},
    {"./notes/manifest.json", 'f', 0644, R"({"name":"Notes"})"},
    {"./notes/.inkwren-version", 'f', 0644, "1.2.0\n"},
    {"./notes/bin/", 'd', 0700},
    {"./notes/bin/run", 'f', 0755, "#!/bin/sh\n"},
    {"./My Tool/", 'd', 0755},
    {"./My Tool/.settings", 'f', 0600, "dark=1"},
};

TEST(CleanBackup, KeepsAppsWithPermissionBitsAndNoOwners) {
  auto c = clean(makeTar(kTwoApps));
  ASSERT_TRUE(c.result) << c.result.error().text;
  // The items are sorted by byte value, which puts the capital M before the small n, although
  // notes comes first in the upload. The archive itself keeps the upload's order, as the names
  // below show.
  EXPECT_EQ(c.result->items, (std::vector<std::string>{"My Tool", "notes"}));
  // Folders add nothing to the total; it is the sum of the file contents.
  EXPECT_EQ(c.result->total, 16u + 6 + 10 + 6);
  auto got = readTar(c.out);
  std::vector<std::string> names;
  for (const auto& m : got) {
    names.push_back(m.name);
    EXPECT_EQ(m.uid, 0) << m.name;
    EXPECT_EQ(m.owner, ":") << m.name;
    EXPECT_EQ(m.mtime, 1700000000) << m.name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"notes/", "notes/manifest.json", "notes/.inkwren-version", "notes/bin/",
                                      "notes/bin/run", "My Tool/", "My Tool/.settings"}));
  // The positions are one lower than in kTwoApps because the "./" member is dropped: the program
  // is sixth there and fifth here.
  EXPECT_EQ(got[4].content, "#!/bin/sh\n");
  EXPECT_EQ(got[4].mode, 0755u);
  EXPECT_EQ(got[3].mode, 0700u);
  EXPECT_EQ(got[6].mode, 0600u);
}

TEST(CleanBackup, NamesWithAndWithoutLeadingDotSlashGiveTheSameArchive) {
  std::vector<Member> bare;
  for (auto m : kTwoApps) {
    // Without its two leading characters this member would have an empty name, so it is left out.
    if (m.name == "./") continue;
    m.name.erase(0, 2);
    bare.push_back(m);
  }
  auto a = clean(makeTar(kTwoApps)), b = clean(makeTar(bare, true, true));
  ASSERT_TRUE(a.result && b.result);
  EXPECT_EQ(a.result->items, b.result->items);
  EXPECT_EQ(a.result->total, b.result->total);
  EXPECT_EQ(readTar(a.out).size(), readTar(b.out).size());
}

// Members that must not reach the tablet, each beside one good app: the
// good app is kept and the member is not.
TEST(CleanBackup, DropsWhatCannotBeAnApp) {
  struct Case {
    const char* what;
    Member m;
  };
  // Names are judged after cleaning: "./app/../../evil" becomes "../evil" and is dropped. Links
  // and devices are dropped for their kind, even inside the good app where their names would be
  // fine.
  const Case cases[] = {
      {"parent escape", {"../evil", 'f', 0644, "x"}},
      {"escape after cleaning", {"./app/../../evil", 'f', 0644, "x"}},
      {"absolute", {"/etc/passwd", 'f', 0644, "x"}},
      {"hidden top level", {"./.iw-restore/app/x", 'f', 0644, "x"}},
      {"hidden top-level folder", {".ssh/", 'd', 0700}},
      {"top level outside the rule", {"./bad$name/x", 'f', 0644, "x"}},
      {"top level starting with a dash", {"-rf/x", 'f', 0644, "x"}},
      {"top level of 101 characters", {std::string(101, 'a') + "/x", 'f', 0644, "x"}},
      {"symbolic link", {"./good/link", 'l', 0777, "/etc/shadow"}},
      {"hard link", {"./good/hard", 'h', 0644, "good/file"}},
      {"device", {"./good/dev", 'c', 0644}},
      {"FIFO", {"./good/fifo", 'p', 0644}},
      {"dot only", {"./", 'd', 0755}},
      {"dot dot", {"..", 'd', 0755}},
  };
  for (const auto& c : cases) {
    // The tested member comes after the good app, which must come through unharmed: one folder and
    // one file with the four bytes of "data".
    auto up = clean(makeTar({{"./good/", 'd', 0755}, {"./good/file", 'f', 0644, "data"}, c.m}));
    ASSERT_TRUE(up.result) << c.what << ": " << up.result.error().text;
    EXPECT_EQ(up.result->items, std::vector<std::string>{"good"}) << c.what;
    EXPECT_EQ(up.result->total, 4u) << c.what;
    auto got = readTar(up.out);
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[1].name, "good/file") << c.what;
  }
}

TEST(CleanBackup, CleansNamesAndModes) {
  // The mode keeps its lowest nine bits: 04755 becomes 0755, 02644 becomes 0644 and 01666 becomes
  // 0666.
  auto up = clean(makeTar({
      {"./a//b/./c", 'f', 04755, "x"},  // setuid dropped, name cleaned
      {"./a/x/../y", 'f', 02644, "y"},  // setgid dropped
      {"top.txt", 'f', 01666, "t"},     // sticky dropped; a top-level file is an item
  }));
  ASSERT_TRUE(up.result) << up.result.error().text;
  // Two members below "a" make a single item.
  EXPECT_EQ(up.result->items, (std::vector<std::string>{"a", "top.txt"}));
  auto got = readTar(up.out);
  // No folder members are added for "a" or "a/b", which the upload didn't have, so three files in
  // give three files out.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "a/b/c");
  EXPECT_EQ(got[0].mode, 0755u);
  EXPECT_EQ(got[1].name, "a/y");
  EXPECT_EQ(got[1].mode, 0644u);
  EXPECT_EQ(got[2].name, "top.txt");
  EXPECT_EQ(got[2].mode, 0666u);
}

TEST(CleanBackup, RefusesWhatIsNotABackup) {
  const std::string good = makeTar(kTwoApps);
  struct Case {
    const char* what;
    std::string upload;
    const char* want;
  };
  // There are two refusals: notBackup when the upload can't be read as a gzipped tar, and noApps
  // when it can but nothing in it is kept. The gzip wrapping must be there exactly once, so a
  // plain tar and a doubly packed one both fail. Ten bytes are just the fixed gzip header, with no
  // data after it.
  const Case cases[] = {
      {"empty file", "", msg::notBackup},
      {"plain text", "hello, this is not an archive\n", msg::notBackup},
      {"gzip of plain text", gzipMember(std::string(5000, 'z')), msg::notBackup},
      {"plain tar", makeTar(kTwoApps, false), msg::notBackup},
      {"gzip inside gzip", gzipMember(good), msg::notBackup},
      {"truncated gzip", good.substr(0, good.size() / 2), msg::notBackup},
      {"gzip header only", good.substr(0, 10), msg::notBackup},
      {"only ./", makeTar({{"./", 'd', 0755}}), msg::noApps},
      {"only dropped members",
       makeTar({{"./", 'd'}, {"./.hidden/x", 'f', 0644, "x"}, {"../up", 'f'}, {"./ok/link", 'l', 0777, "/"}}),
       msg::noApps},
  };
  for (const auto& c : cases) {
    auto up = clean(c.upload);
    ASSERT_FALSE(up.result) << c.what;
    EXPECT_EQ(up.result.error().text, c.want) << c.what;
    EXPECT_TRUE(up.result.error().friendly) << c.what;
    // Needs a new source, since the cleaning has used up the first one. Both passes must refuse
    // with the same words.
    auto first = surveyBackup(fromBytes(c.upload));
    ASSERT_FALSE(first) << c.what;
    EXPECT_EQ(first.error().text, c.want) << c.what;
  }
}

// The first pass, over headers alone, learns what the cleaning keeps.
TEST(SurveyBackup, CountsWhatCleaningKeeps) {
  // The dropped files hold eight bytes each, so counting one by mistake would change the total.
  // The zeros are kept and bring it to 38 + 3,145,728 = 3,145,766 bytes.
  std::vector<Member> mixed = kTwoApps;
  mixed.push_back({"../evil", 'f', 0644, "xxxxxxxx"});
  mixed.push_back({"./.iw-restore/a/x", 'f', 0644, "xxxxxxxx"});
  mixed.push_back({"./notes/link", 'l', 0777, "/etc/shadow"});
  mixed.push_back({"./notes/hard", 'h', 0644, "notes/bin/run"});
  mixed.push_back({"./big/zeros", 'f', 0644, std::string(3u << 20, '\0')});
  for (const auto& upload : {makeTar(kTwoApps), makeTar(mixed), makeTar(mixed, true, true)}) {
    auto c = clean(upload);
    auto s = surveyBackup(fromBytes(upload));
    ASSERT_TRUE(c.result && s);
    EXPECT_EQ(s->items, c.result->items);
    EXPECT_EQ(s->total, c.result->total);
  }
}

// A few hundred bytes declaring a file of 1 TiB: counted at the size it
// would unpack to, at once.
TEST(SurveyBackup, ASparseFileCountsAtItsFullSize) {
  const std::string bomb = sparseBomb(std::uint64_t{1} << 40);
  // Guards the test itself: the upload must be tiny for the declared size to mean anything.
  EXPECT_LT(bomb.size(), 1024u);
  auto s = surveyBackup(fromBytes(bomb));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->items, std::vector<std::string>{"bomb"});
  // 1,099,511,627,776 bytes, which also shows that the total needs more than 32 bits.
  EXPECT_EQ(s->total, std::uint64_t{1} << 40);
}

// The page goes away during the first pass over a bomb: it stops there.
TEST(SurveyBackup, StopsWhenThePageGoes) {
  const std::string bomb = gzipBomb(1);
  std::stop_source gone;
  Context ctx;
  ctx.stop = gone.get_token();
  std::size_t pos = 0;
  auto source = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    // The source goes on handing out data after the stop, so the survey has to notice the stop by
    // itself and not through a failed read.
    if (pos > 0) gone.request_stop();  // after the first piece
    std::size_t n = std::min(cap, bomb.size() - pos);
    std::memcpy(buf, bomb.data() + pos, n);
    pos += n;
    return n;
  };
  auto s = surveyBackup(source, ctx);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().friendly);
  // How far the source was read shows that the survey broke off early and didn't run through the
  // bomb before failing.
  EXPECT_LT(pos, bomb.size() / 2);
}

// The second pass holds no more file content than the first one counted.
TEST(CleanStream, RefusesMoreThanTheFirstPassCounted) {
  const std::string upload = makeTar(kTwoApps);
  // The contents come to 38 bytes, so 38 is just enough and 37 is one too few: the limit itself is
  // still allowed.
  for (std::uint64_t budget : {std::uint64_t{37}, std::uint64_t{38}}) {
    CleanStream s(fromBytes(upload), budget);
    std::string out;
    char buf[1000];
    Result<std::size_t> n;
    while ((n = s.read(buf, sizeof buf)) && *n > 0) out.append(buf, *n);
    EXPECT_EQ(bool(n), budget == 38) << budget;
    // After a refusal the archive is incomplete, so it is read back just on success. Seven members
    // are the eight of kTwoApps without "./".
    if (n) EXPECT_EQ(readTar(out).size(), 7u);
  }
}

TEST(CleanBackup, PassesOnErrorsOfTheUploadAndTheOutput) {
  const std::string good = makeTar(kTwoApps);
  std::size_t given = 0;
  auto broken = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    // With pieces of 60 bytes, two calls succeed and the third fails at 120, in the middle of the
    // upload.
    if (given > 100) return fail(Error::user("Couldn't read that file."));
    std::size_t n = std::min<std::size_t>(cap, 60);
    std::memcpy(buf, good.data() + given, n);
    given += n;
    return n;
  };
  auto r = cleanBackup(broken, [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(r);
  // The source's own message must come through, not the one for an upload that isn't a backup.
  EXPECT_EQ(r.error().text, "Couldn't read that file.");

  // The same holds for the other end: a good upload whose output can't be written reports the
  // output's error.
  auto full = cleanBackup(fromBytes(good), [](std::string_view) -> Status {
    return fail(Error::user("This computer has no room to prepare the restore."));
  });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "This computer has no room to prepare the restore.");
}

TEST(CleanBackup, ManyTinyMembers) {
  std::vector<Member> many = {{"./", 'd'}, {"./big/", 'd'}};
  // Each file holds one byte, so the total equals the number of files, and all of them fall under
  // the single item "big".
  for (int i = 0; i < 100000; ++i) many.push_back({"./big/f" + std::to_string(i), 'f', 0644, "x"});
  auto up = clean(makeTar(many));
  ASSERT_TRUE(up.result) << up.result.error().text;
  EXPECT_EQ(up.result->items, std::vector<std::string>{"big"});
  EXPECT_EQ(up.result->total, 100000u);
}

TEST(CleanMemberName, CleansLexically) {
  // A null second value means that the name is refused. A leading dot is refused at the top level
  // but allowed deeper, as in "app/.hidden". In "a/b/../../c" both folders cancel out and "c" is
  // left, while "a/../.." climbs above the start and is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"./app/x", "app/x"},      {"app/x/", "app/x"},
      {"app//x", "app/x"},       {"././app", "app"},
      {"app/./x/../y", "app/y"}, {"a/b/../../c", "c"},
      {"./", nullptr},           {".", nullptr},
      {"..", nullptr},           {"a/../..", nullptr},
      {"/a", nullptr},           {"//a", nullptr},
      {".app", nullptr},         {"./.app/x", nullptr},
      {"a b/c", "a b/c"},        {"é/x", nullptr},
      {"_a", nullptr},           {"app/.hidden", "app/.hidden"},
  };
  for (const auto& [in, want] : cases) {
    auto got = cleanMemberName(in);
    if (!want)
      EXPECT_FALSE(got) << in << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), want) << in;
  }
}

// The fuzz target's seed corpus, replayed: every upload is cleaned or refused
// with a message for the user, and a success names at least one app.
TEST(CleanBackup, SeedCorpusEndsCleanlyOrWithAFriendlyError) {
  // Counts the files, because an empty corpus folder would otherwise let the test pass without
  // checking anything.
  int seen = 0;
  for (const auto& f : std::filesystem::directory_iterator(IW_SOURCE_DIR "/fuzz/corpus/clean_backup")) {
    // Opened as binary so that the archive bytes arrive unchanged on every platform.
    std::ifstream in(f.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto up = clean(bytes);
    ++seen;
    if (up.result)
      EXPECT_FALSE(up.result->items.empty()) << f.path();
    else
      EXPECT_TRUE(up.result.error().friendly) << f.path() << ": " << up.result.error().text;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace iw::apps
