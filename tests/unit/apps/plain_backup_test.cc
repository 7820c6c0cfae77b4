// The plain-backup check against tar headers written field by field: the
// form the tablet's tar writes passes, and every field whose reading could
// differ between readers, or that cleaning would change, sends the backup
// through the cleaning instead. The stream gives a plain upload byte for
// byte and never the end of one that fails the check.
#include "apps/plain_backup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "backup_tar.h"

namespace iw::apps {
namespace {

using test::gzipMember;

// One member: its header, and a file's content or a long name.
struct Raw : test::RawHeader {
  std::string content;
};

// The header as the tablet's tar writes it unless changed: GNU's magic,
// root by name.
std::string header(const Raw& r) {
  test::RawHeader h = r;
  h.size = r.content.size();
  return test::rawHeader(h);
}

std::string padded(const std::string& s) { return s + std::string((512 - s.size() % 512) % 512, '\0'); }

// A tar of the members and its end (two zero blocks), in one gzip member.
std::string archive(const std::vector<Raw>& members, const std::string& after = std::string(1024, '\0')) {
  std::string tar;
  for (const auto& m : members) tar += header(m) + padded(m.content);
  return gzipMember(tar + after);
}

Raw raw(std::string name, char type, std::string content = "", std::string link = "") {
  Raw r;
  r.gnuMagic = true;
  r.uname = "root";
  r.name = std::move(name);
  r.type = type;
  r.content = std::move(content);
  r.link = std::move(link);
  if (type == '5') r.mode = 0755;
  return r;
}
Raw dir(std::string n) { return raw(std::move(n), '5'); }
Raw file(std::string n, std::string c = "hello\n") { return raw(std::move(n), '0', std::move(c)); }
Raw longName(const std::string& n) { return raw("././@LongLink", 'L', n + '\0'); }

const std::string kDeep = "./notes/" + std::string(120, 'd') + "/file";

// Feeds the bytes in small pieces, as an upload arrives.
bool plain(const std::string& gz, std::uint64_t budget = UINT64_MAX, CleanedBackup* got = nullptr) {
  PlainCheck c(budget);
  for (std::size_t i = 0; i < gz.size(); i += 1000) {
    if (!c.feed(std::string_view(gz).substr(i, 1000))) return false;
  }
  if (!c.finish()) return false;
  if (got) *got = c.result();
  return true;
}

TEST(PlainCheck, TheTabletsOwnFormPassesWithItsAppsAndSize) {
  Raw cut = file(kDeep.substr(0, 100));  // the cut name BusyBox puts beside a long one
  cut.content = "deep";
  CleanedBackup got;
  ASSERT_TRUE(plain(archive({dir("./"), dir("./notes/"), file("./notes/a"), longName(kDeep), cut,
                             dir("./My Tool/"), file("./My Tool/run", std::string(5000, 'x'))}),
                    UINT64_MAX, &got));
  EXPECT_EQ(got.items, (std::vector<std::string>{"My Tool", "notes"}));
  EXPECT_EQ(got.total, 6u + 4u + 5000u);
  // Names without "./", and the POSIX magic, are as plain.
  EXPECT_TRUE(plain(archive({dir("notes"), file("notes/a")})));
}

TEST(PlainCheck, AnythingCleaningWouldChangeOrAReaderCouldReadOtherwiseIsNotPlain) {
  auto with = [](auto change) {
    Raw r = file("./notes/a");
    change(r);
    return archive({dir("./notes/"), r});
  };
  struct Case {
    const char* what;
    std::string gz;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", with([](Raw& r) { r.type = '2', r.link = "/etc"; })},
      {"a hard link", with([](Raw& r) { r.type = '1', r.link = "./notes/b"; })},
      {"an extended header",
       archive({raw("./PaxHeader", 'x', "30 path=../../etc/passwd\n"), file("./notes/a")})},
      {"a name prefix", with([](Raw& r) { r.prefix = "../.."; })},
      {"a link name on a file", with([](Raw& r) { r.link = "x"; })},
      {"set-user-id", with([](Raw& r) { r.mode = 04755; })},
      {"another owner", with([](Raw& r) { r.uid = 1000; })},
      {"an owner by name", with([](Raw& r) { r.uname = "someone"; })},
      {"a hidden app", with([](Raw& r) { r.name = "./.hidden/a"; })},
      {"a parent folder", with([](Raw& r) { r.name = "./notes/../../a"; })},
      {"a name to clean", with([](Raw& r) { r.name = "./notes//a"; })},
      {"an absolute name", with([](Raw& r) { r.name = "/notes/a"; })},
      {"a file named as a folder", with([](Raw& r) { r.name = "./notes/a/"; })},
      {"a bad long name", archive({dir("./notes/"), longName("./notes/../../../etc/x"), file("./notes/x")})},
      {"a bad cut name", archive({dir("./notes/"), longName(kDeep), file("../x")})},
      {"a bad checksum", with([](Raw& r) { r.badSum = true; })},
      {"a base-256 size", with([](Raw& r) { r.base256Size = true; })},
      {"a device", with([](Raw& r) { r.type = '3'; })},
      {"no end", archive({dir("./notes/"), file("./notes/a")}, "")},
      {"bytes after the end", archive({dir("./notes/"), file("./notes/a")}, std::string(1024, '\0') + "x")},
      {"no app", archive({dir("./")})},
      {"a second gzip member", archive({dir("./notes/"), file("./notes/a")}) + archive({file("./evil/a")})},
      {"no gzip", header(file("./notes/a")) + padded("hello\n") + std::string(1024, '\0')},
  };
  for (const auto& c : cases) EXPECT_FALSE(plain(c.gz)) << c.what;
  EXPECT_FALSE(plain(archive({dir("./notes/"), file("./notes/a", std::string(100, 'x'))}), 99))
      << "over the budget";
  EXPECT_TRUE(plain(archive({dir("./notes/"), file("./notes/a", std::string(100, 'x'))}), 100));
}

// A source over bytes in memory, a few at a time.
ByteSource fromBytes(const std::string& bytes, std::size_t piece) {
  auto pos = std::make_shared<std::size_t>(0);
  return [&bytes, pos, piece](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min({cap, piece, bytes.size() - *pos});
    std::memcpy(buf, bytes.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// Reads the stream to its end or its failure.
Result<std::string> drain(PlainStream& s, std::string& given) {
  char buf[3000];
  for (;;) {
    auto n = s.read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) return given;
    given.append(buf, *n);
  }
}

TEST(PlainStream, GivesAPlainUploadByteForByteAndNeverTheEndOfOneThatFails) {
  std::string content;
  for (int i = 0; content.size() < 2'000'000; ++i) content += std::to_string(i * 7919) + ' ';
  const std::string good = archive({dir("./notes/"), file("./notes/a", content)});
  ASSERT_GT(good.size(), 300'000u) << "more than one piece";
  {
    PlainStream s(fromBytes(good, 1 << 20), content.size());
    std::string given;
    auto r = drain(s, given);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(given, good);
  }
  // Changed after the first pass: a bad member, more than counted, a
  // second member after the end.
  const std::vector<std::string> changed = {
      archive({dir("./notes/"), file("./notes/a", content), raw("./notes/l", '2', "", "/")}),
      good + archive({file("./evil/a")}),
  };
  for (const auto& bad : changed) {
    PlainStream s(fromBytes(bad, 1 << 20), content.size());
    std::string given;
    EXPECT_FALSE(drain(s, given));
    EXPECT_TRUE(bad.starts_with(given));
    EXPECT_LT(given.size(), good.size()) << "the end of the archive is never given";
  }
  PlainStream over(fromBytes(good, 1 << 20), content.size() - 1);
  std::string given;
  EXPECT_FALSE(drain(over, given));
  EXPECT_LT(given.size(), good.size() - 8) << "the gzip trailer is never given";
}

}  // namespace
}  // namespace iw::apps
