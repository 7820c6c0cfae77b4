// GzipBlocks against zlib's own reader: blocks compressed side by side make
// one gzip member that unpacks to the input, whatever its length and however
// it was handed over, and about as small as one pass would make it.
#include "apps/gzip_blocks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace iw::apps {
namespace {

// Unpacks one gzip member; "!error" when it is not exactly one whole member.
std::string gunzip(const std::string& gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) return "!error";
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? out : "!error";
}

// Half random bytes, half text, as app folders hold.
std::string sample(std::size_t n) {
  std::mt19937 gen(3);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n / 2; ++i) s[i] = static_cast<char>(gen());
  for (std::size_t i = n / 2; i < n; ++i) s[i] = "apps and settings\n"[i % 18];
  return s;
}

std::string compress(const std::string& input, std::size_t threads, std::size_t piece, std::size_t block) {
  GzipBlocks gz(1, threads, block);
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    EXPECT_TRUE(gz.write(std::string_view(input).substr(at, piece), out));
  }
  EXPECT_TRUE(gz.finish(out));
  return out;
}

TEST(GzipBlocks, UnpacksToTheInput) {
  constexpr std::size_t kBlock = 64 * 1024;
  struct Case {
    std::size_t length, threads, piece;
  };
  const Case cases[] = {
      {0, 2, 1000},
      {1, 2, 1000},
      {kBlock - 1, 2, 1000},
      {kBlock, 2, kBlock},
      {kBlock + 1, 1, 7000},
      {kBlock * 9 + 5, 3, 100000},
      {kBlock * 9 + 5, 1, 4096},
  };
  for (const auto& c : cases) {
    const std::string input = sample(c.length);
    auto gz = compress(input, c.threads, c.piece, kBlock);
    EXPECT_EQ(gunzip(gz), input) << c.length << " bytes, " << c.threads << " threads";
  }
}

TEST(GzipBlocks, AsSmallAsOnePass) {
  const std::string input = sample(4u << 20);
  auto blocks = compress(input, 2, 10240, 256 * 1024);
  uLongf oneLen = compressBound(static_cast<uLong>(input.size()));
  std::string one(oneLen, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(one.data()), &oneLen,
                      reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()), 1),
            Z_OK);
  EXPECT_LT(static_cast<double>(blocks.size()), static_cast<double>(oneLen) * 1.01 + 100);
  EXPECT_EQ(gunzip(blocks), input);
}

}  // namespace
}  // namespace iw::apps
