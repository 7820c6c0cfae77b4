// Request bodies through the real program: a malformed length, a compressed
// body and the upload routes are refused before their bodies are read, so no
// body can grow past its limit in memory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "program_fixture.h"

namespace iw::test {
namespace {

// The status line's code of the answer the program sends on a connection that
// carries `request` and stays open: 0 when none arrives within a minute.
int statusOf(int port, const std::string& request) {
  int s = dialLoopback(port, 60);
  if (s < 0) return -1;
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  if (!got.starts_with("HTTP/1.1 ") || got.size() < 12) return 0;
  return std::stoi(got.substr(9, 3));
}

std::string gzipOf(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(BodyLimits, MalformedLengthsAndCompressedBodiesAreRefusedUnread) {
  Program p(std::map<std::string, std::string>{{"DISPLAY", ""}});
  ASSERT_TRUE(p.ok()) << p.error;
  auto head = [&](const std::string& path, const std::string& extra) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) +
           "\r\nX-Inkwren: " + p.token + "\r\n" + extra + "\r\n";
  };
  // 8 MiB of spaces around an empty object: 8 KiB gzipped, under the JSON limit.
  const std::string bomb = gzipOf("{" + std::string(8u << 20, ' ') + "}");
  ASSERT_LT(bomb.size(), 64u << 10);
  const std::string len = "Content-Length: " + std::to_string(bomb.size()) + "\r\n";
  struct Case {
    std::string what, request;
    int status;
  } cases[] = {
      {"negative length", head("/api/status", "Content-Length: -1\r\n") + "{}", 400},
      {"length with a sign", head("/api/status", "Content-Length: +2\r\n") + "{}", 400},
      {"two lengths", head("/api/status", "Content-Length: 2\r\nContent-Length: 2\r\n") + "{}", 400},
      {"length past any number", head("/api/status", "Content-Length: 99999999999999999999\r\n"), 400},
      {"negative length, upload", head("/api/install-file", "Content-Length: -1\r\n") + "--x", 400},
      {"gzip JSON", head("/api/status", len + "Content-Encoding: gzip\r\n") + bomb, 415},
      {"deflate upload", head("/api/restore", len + "Content-Encoding: deflate\r\n") + bomb, 415},
      {"gzip upload", head("/api/install-file", len + "Content-Encoding: gzip\r\n") + bomb, 415},
      {"over the JSON limit", head("/api/status", "Content-Length: 1048577\r\n"), 413},
      {"identity is plain", head("/api/status", "Content-Length: 2\r\nContent-Encoding: identity\r\n") + "{}",
       200},
  };
  for (const auto& c : cases) EXPECT_EQ(statusOf(p.port(), c.request), c.status) << c.what;
  EXPECT_TRUE(p.call("/api/status").contains("ok"));  // and the program still answers
}

}  // namespace
}  // namespace iw::test
