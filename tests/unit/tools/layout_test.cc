// AppLoad's menu layout bytes: the grid texts, recognising the build and its
// four states, and rewriting both regions in place.
#include "tools/layout.h"
#include "core/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace iw::tools {
namespace {

// Exactly 83 characters, the full length of the grid region, so this state needs no padding.
const std::string released =
    "cellWidth: 200 + 20\n            cellHeight: 200 + 20\n            interactive: false";

// A stand-in for the released file: filler around the two regions as released.
std::string releasedFile(std::size_t size = 262144) {
  // The filler repeats an eight-byte pattern. Its literal is split after \x7f because E is a hex
  // digit and would otherwise be read as part of the escape.
  std::string f(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    f[i] = static_cast<char>(
        "\x7f"
        "ELF qml"[i % 8]);
  // Each replacement is as long as the region it covers, so the file keeps its size and the second
  // offset still points at the right place.
  f.replace(kGridOffset, kGridLength, released);
  f.replace(kNameOffset, kNameLength, kNameElide);
  return f;
}

TEST(Layout, GridTexts) {
  struct Case {
    bool spacing, scroll;
    std::string text;  // before the padding
  };
  // Spacing raises the cell height from 220 to 300 (280 + 20) and leaves the width alone. The
  // scroll texts carry the sums worked out on one line: with the released cell lines, the longer
  // interactive line would make 94 characters, and the region holds 83.
  const Case cases[] = {
      {false, false, released},
      {true, false, "cellWidth: 200 + 20\n            cellHeight: 280 + 20\n            interactive: false"},
      {false, true, "cellWidth: 220; cellHeight: 220\n            interactive: true; clip: true"},
      {true, true, "cellWidth: 220; cellHeight: 300\n            interactive: true; clip: true"},
  };
  // The text must fill the region to the last byte, because the file is rewritten in place and
  // nothing after the region may move.
  for (const auto& c : cases) {
    auto t = gridText(c.spacing, c.scroll);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), kGridLength);
    EXPECT_EQ(*t, c.text + std::string(kGridLength - c.text.size(), ' ')) << c.spacing << c.scroll;
  }
  EXPECT_EQ(released.size(), 83u);
  // The longest scroll text has 73 characters, which leaves ten spaces of padding.
  EXPECT_EQ(gridText(true, true)->substr(73), std::string(10, ' '));
}

// These are the well-known SHA-256 values of the empty message and of abc, in lower-case hex. The
// layout tests below build their expected digests with the same function.
TEST(Layout, SumHexIsSha256) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Layout, RecognisesTheReleaseInItsFourStates) {
  const std::string file = releasedFile();
  // The digest of the file as released. It is also passed when a changed file is read back below,
  // although that file's own hash differs, so recognition has to disregard which of the known
  // texts the two regions hold.
  const std::string digest = sha256Hex(file);
  auto st = readLayout(file, digest);
  EXPECT_TRUE(st.supported);
  EXPECT_FALSE(st.spacing);
  EXPECT_FALSE(st.scroll);

  for (bool spacing : {false, true}) {
    for (bool scroll : {false, true}) {
      auto changed = withLayout(file, spacing, scroll);
      ASSERT_TRUE(changed);
      EXPECT_EQ(changed->size(), file.size());
      auto back = readLayout(*changed, digest);
      EXPECT_TRUE(back.supported) << spacing << scroll;
      EXPECT_EQ(back.spacing, spacing);
      EXPECT_EQ(back.scroll, scroll);
      // only the two regions differ from the release
      for (std::size_t i = 0; i < file.size(); ++i) {
        // Half-open ranges: the byte at offset plus length already belongs to the filler and must
        // be unchanged.
        bool inRegion = (i >= kGridOffset && i < kGridOffset + kGridLength) ||
                        (i >= kNameOffset && i < kNameOffset + kNameLength);
        if (!inRegion && (*changed)[i] != file[i]) {
          ADD_FAILURE() << "byte " << i << " changed";
          // One report is enough; without the break, a shifted file would log a failure for nearly
          // each of its 262,144 bytes.
          break;
        }
      }
      // and going back gives the release again
      EXPECT_EQ(*withLayout(*changed, false, false), file);
    }
  }
  auto spaced = *withLayout(file, true, false);
  EXPECT_EQ(spaced.substr(kGridOffset, kGridLength), *gridText(true, false));
  EXPECT_NE(spaced.find("cellHeight: 280 + 20"), std::string::npos);
  // The name region follows spacing: two lines are allowed instead of eliding, padded with three
  // spaces to the region's 22 bytes.
  EXPECT_EQ(spaced.substr(kNameOffset, kNameLength), "maximumLineCount: 2   ");
}

TEST(Layout, RefusesWhatIsNotTheRelease) {
  const std::string file = releasedFile();
  const std::string digest = sha256Hex(file);
  // Takes the file by value, so the shared original stays intact, and overwrites as many bytes as
  // the text has. For example, "cellWidth: 210" replaces 14 bytes and leaves " + 20" and the rest
  // of the grid text behind it, which matches no known state.
  auto at = [](std::string f, std::size_t offset, std::string_view text) {
    f.replace(offset, text.size(), text);
    return f;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string digest;
    LayoutState want;  // spacing, scroll, supported
  };
  std::string oneByte = file;
  // Flipping one bit keeps the size and both regions as they were, so only the digest can tell
  // this file from the release.
  oneByte[100] ^= 1;
  std::string lastByte = file;
  lastByte.back() ^= 1;
  // The two regions must agree with each other: spacing in one without the other is no valid
  // state. When both texts are known but the digest does not match, the flags are still reported
  // and supported alone is false, as the spaced file of another build shows.
  const Case cases[] = {
      {"grid says spacing, name still elides", at(file, kGridOffset, *gridText(true, false)), digest, {}},
      {"name wraps without spacing", at(file, kNameOffset, kNameTwoLines), digest, {}},
      {"grid text of no state", at(file, kGridOffset, "cellWidth: 210"), digest, {}},
      {"name region of no state", at(file, kNameOffset, "elide: Text.ElideLeft "), digest, {}},
      {"one byte differs outside the regions", oneByte, digest, {false, false, false}},
      {"last byte differs", lastByte, digest, {false, false, false}},
      {"spaced file of another build", *withLayout(oneByte, true, true), digest, {true, true, false}},
      {"no expected digest", file, "", {false, false, false}},
      {"249,996 bytes",
       file.substr(0, kLayoutMinSize - 1),
       sha256Hex(file.substr(0, kLayoutMinSize - 1)),
       {}},
      {"empty file", "", sha256Hex(""), {}},
  };
  for (const auto& c : cases) {
    auto st = readLayout(c.file, c.digest);
    EXPECT_EQ(st.supported, c.want.supported) << c.name;
    EXPECT_EQ(st.spacing, c.want.spacing) << c.name;
    EXPECT_EQ(st.scroll, c.want.scroll) << c.name;
  }
  // 249,997 bytes is long enough to be examined
  std::string shortest = file.substr(0, kLayoutMinSize);
  // The cut file gets its own digest, since the full file's would not match. One byte less and
  // both reading and rewriting refuse.
  EXPECT_TRUE(readLayout(shortest, sha256Hex(shortest)).supported);
  EXPECT_FALSE(withLayout(file.substr(0, kLayoutMinSize - 1), true, false));
}

}  // namespace
}  // namespace iw::tools
