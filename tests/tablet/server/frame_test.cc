// The program's page and frame routes as a user meets them: the program
// started as a process, asked over HTTP on the loopback interface.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "program_fixture.h"

namespace iw::test {
namespace {

// The program is started with this token, so the tests know which text to look for in the page and
// which to send. It holds letters as well as digits, so its upper-case form differs, which
// TokenAndPathChecks needs.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// An empty argument still sends the header, with an empty value; a request with no header at all
// is written as {} in the tables.
httplib::Headers withToken(const std::string& t = kToken) { return {{"X-Inkwren", t}}; }

class Frame : public testing::Test {
 protected:
  // Runs once for the suite, so the tests share one process and none may end it. Port and session
  // can only be read once the program has been started.
  static void SetUpTestSuite() {
    home = new Home;
    program = new Program(*home, {"-no-browser"}, {"INKWREN_TOKEN=" + kToken});
    port = program->port();
    cookie = program->session();
  }
  // The program was built on *home, so it goes first and its home after it.
  static void TearDownTestSuite() {
    delete program;
    delete home;
  }
  // Each call gives a new client, so no connection is carried from one test to the next. The
  // timeout turns a stalled answer into a failed ASSERT_TRUE(r) instead of a hanging run.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10s);
    return c;
  }
  static inline Home* home;
  static inline Program* program;
  // Stays 0 until the suite is set up, which is why tests that need the page first assert that it
  // is above 0.
  static inline int port = 0;
  static inline std::string cookie;  ///< the page's session cookie, as the launched browser holds it
};

TEST_F(Frame, PageCarriesTheTokenAndItsHeaders) {
  ASSERT_GT(port, 0) << program->log();
  ASSERT_TRUE(cookie.starts_with("inkwren_" + std::to_string(port) + "=")) << cookie;
  auto c = client();
  // A foreign cookie comes first, so the server has to find its own within the list rather than
  // compare the whole header.
  auto r = c.Get("/", {{"Cookie", "other=1; " + cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("X-Inkwren-App"), "1");
  EXPECT_EQ(r->get_header_value("X-Inkwren-Version"), "0.13.13");
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(r->body.find("__TOKEN__"), std::string::npos);
  // The token must appear exactly once: the second search starts one character past the first hit
  // and has to find nothing.
  auto at = r->body.find(kToken);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r->body.find(kToken, at + 1), std::string::npos);
  // One document: style and script inline, nothing else to fetch for them.
  EXPECT_NE(r->body.find("<style>"), std::string::npos);
  EXPECT_EQ(r->body.find("page.js"), std::string::npos);
  EXPECT_EQ(r->body.find("page.css"), std::string::npos);
}

// The page, which holds the token, goes only to the browser that traded the
// one-time launch code for the session cookie.
TEST_F(Frame, OnlyTheLaunchedBrowserGetsThePage) {
  ASSERT_GT(port, 0) << program->log();
  auto c = client();
  const std::string name = "inkwren_" + std::to_string(port);
  // This test fetches a launch code of its own, because a code is spent by its first use and the
  // suite's session has to stay as it is.
  auto asked = program->call("/api/launch");
  ASSERT_EQ(asked["ok"], true) << asked.dump();
  const std::string code = asked["code"];

  auto first = c.Get("/?launch=" + code);
  ASSERT_TRUE(first);
  // The redirect to "/" takes the code out of the browser's address, while the same answer hands
  // over the cookie that replaces it.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  auto set = first->get_header_value("Set-Cookie");
  EXPECT_TRUE(set.starts_with(name + "=")) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  // Keeps what stands before the first ';', the bare name=value pair a browser sends back, without
  // the attributes.
  const std::string mine = set.substr(0, set.find(';'));

  // The last two rows each break one part of a good cookie. With a name of 13 characters, index 13
  // is '=' and the value starts at 14: size() + 1 gives the whole value under a wrong name, size()
  // + 2 the right name with the value's first character cut off. The made-up code and cookie value
  // have the same text as kToken, so the API token does not open the page either.
  const std::pair<std::string, httplib::Headers> refused[] = {
      {"/", {}},
      {"/?launch=" + code, {}},  // used once already
      {"/?launch=0123456789abcdef0123456789abcdef", {}},
      {"/?launch=", {}},
      {"/", {{"Cookie", name + "=0123456789abcdef0123456789abcdef"}}},
      {"/", {{"Cookie", "inkwren_1=" + mine.substr(name.size() + 1)}}},  // another port's name
      {"/", {{"Cookie", name + "=" + mine.substr(name.size() + 2)}}},
  };
  for (const auto& [path, headers] : refused) {
    auto r = c.Get(path, headers);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body.find(kToken), std::string::npos) << path;
    EXPECT_NE(r->body.find("Start Inkwren Installer again"), std::string::npos) << path;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
    // A later start still recognises this copy from the refused answer.
    EXPECT_EQ(r->get_header_value("X-Inkwren-App"), "1") << path;
  }
  // With the cookie, an old launch address goes on to the page.
  auto again = c.Get("/?launch=" + code, {{"Cookie", mine}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 303);
  auto page = c.Get("/", {{"Cookie", mine}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(kToken), std::string::npos);
}

TEST_F(Frame, FilesWithTheirTypes) {
  // An empty cache entry means that no Cache-Control is expected, since httplib returns an empty
  // string for a header that is absent.
  struct Case {
    const char* path;
    const char* type;
    const char* cache;
    std::string magic;
  };
  const Case cases[] = {
      {"/fonts/inter.woff2", "font/woff2", "max-age=86400", "wOF2"},
      {"/fonts/newsreader.woff2", "font/woff2", "max-age=86400", "wOF2"},
      {"/fonts/plus-jakarta-sans.woff2", "font/woff2", "max-age=86400", "wOF2"},
      {"/paper-grain.webp", "image/webp", "max-age=86400", "RIFF"},
      {"/icon.png", "image/png", "", "\x89PNG"},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 200) << k.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), k.cache) << k.path;
    EXPECT_TRUE(r->body.starts_with(k.magic)) << k.path;
  }
  // A PNG starts with 8 signature bytes, then the first chunk's 4-byte length and 4-byte type, so
  // the width begins at offset 16. Ten bytes cover width, height, bit depth and colour type; 0x80
  // is 128. The expected string is given its length because it would otherwise end at its first
  // zero byte.
  auto icon = c.Get("/icon.png");
  ASSERT_TRUE(icon);
  // IHDR: 128 x 128, 8 bits, colour type 6 (RGBA).
  EXPECT_EQ(icon->body.substr(16, 10), std::string("\0\0\0\x80\0\0\0\x80\x08\x06", 10));
}

TEST_F(Frame, TokenAndPathChecks) {
  auto c = client();
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  std::string upper = kToken;
  // Only a to f change, so the length stays right and the 403 shows that the token is compared
  // with regard to case.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The PUT row sends the header name in lower case, as HTTP header names ignore case. Both bye
  // rows get 200 although their token is absent or wrong, so the answer does not tell whether a
  // bye was accepted.
  const Case cases[] = {
      {"POST", "/api/ping", {}, 403, "forbidden\n"},
      {"POST", "/api/ping", withToken(""), 403, "forbidden\n"},
      {"POST", "/api/ping", withToken(upper), 403, "forbidden\n"},
      {"POST", "/api/ping", withToken(kToken.substr(1)), 403, "forbidden\n"},
      {"POST", "/api/ping", withToken(), 200, "{\"ok\":true}\n"},
      {"GET", "/api/ping", withToken(), 200, "{\"ok\":true}\n"},
      {"PUT", "/api/ping", {{"x-inkwren", kToken}}, 200, "{\"ok\":true}\n"},
      {"GET", "/index.html", {}, 404, "404 page not found\n"},
      {"POST", "/api/nothing", withToken(), 404, "404 page not found\n"},
      {"GET", "/api/ping/", withToken(), 404, "404 page not found\n"},
      {"GET", "/fonts/", {}, 404, "404 page not found\n"},
      {"POST", "/api/bye", {}, 200, ""},
      {"GET", "/api/bye?t=wrong", {}, 200, ""},
  };
  for (const auto& k : cases) {
    // Built by hand so that the table can choose the method; GET goes out without a body.
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = k.headers;
    if (k.method != "GET") req.body = "{}";
    auto r = c.send(req);
    ASSERT_TRUE(r) << k.method << ' ' << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << ' ' << k.path;
    EXPECT_EQ(r->body, k.body) << k.method << ' ' << k.path;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  }
  EXPECT_TRUE(program->running());  // a wrong bye token changes nothing
}

TEST_F(Frame, HostHeaderMustNameThisServer) {
  const std::string p = std::to_string(port);
  // Name and port must both match in full: a right name without its port, with port 1, or as the
  // beginning of a longer name is refused.
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"[::1]:" + p, 200},
      {"evil.example:" + p, 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:1", 403},
      {"localhost.evil.example:" + p, 403},
  };
  for (const auto& [host, status] : cases) {
    // Page, file, API and an unknown path all have to refuse, so a bad Host on "/nothing" gives
    // 403 and not 404.
    for (const char* path : {"/", "/icon.png", "/api/ping", "/nothing"}) {
      auto c = client();
      // Token and cookie are both valid here, which leaves the Host header as the only reason for
      // a 403.
      httplib::Headers h = withToken();
      h.emplace("Host", host);
      h.emplace("Cookie", cookie);
      auto r = c.Get(path, h);
      ASSERT_TRUE(r) << host << path;
      if (status == 403) {
        EXPECT_EQ(r->status, 403) << host << path;
        EXPECT_EQ(r->body, "forbidden\n") << host << path;
      } else {
        // The 200 in the table stands for "not refused": "/nothing" has no page to give even under
        // a good Host.
        EXPECT_NE(r->status, 403) << host << path;
      }
    }
  }
}

// Sends raw bytes and returns everything the server writes before closing
// (or 5 s pass).
std::string rawExchange(int port, const std::string& bytes) {
  // No connection gives an empty answer. MSG_NOSIGNAL on the send keeps a socket the server has
  // already closed from ending the test process with SIGPIPE.
  int s = dialLoopback(port, 5);
  if (s < 0) return "";
  ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // recv gives 0 when the server closes and -1 on an error or timeout, and both end the loop.
  // Appending by count keeps zero bytes in the answer.
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(s);
  return out;
}

TEST_F(Frame, BadRequestsNeitherCrashNorStall) {
  const std::string p = std::to_string(port);
  // Among these are a body announced as 99999999999 bytes of which 3 arrive, a chunk size "zz"
  // that is not hexadecimal, two Host headers that disagree, and a target and a header of great
  // length.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",  // no Host
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil:" + p + "\r\n\r\n",
      "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 99999999999\r\n\r\nabc",
      "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /%00%ff/../api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n\r\n",
      "GET " + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
          "\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Long: " + std::string(100000, 'x') + "\r\n\r\n",
  };
  for (const auto& bytes : cases) {
    auto answer = rawExchange(port, bytes);
    // Any error status passes, and so does a connection closed without an answer; only a success
    // is wrong. The message is cut to 80 characters because two cases are very long.
    EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << bytes.substr(0, 80);
  }
  // An API body that is not JSON is read as empty; the call still answers.
  auto c = client();
  // Comes after the bad requests on purpose: a normal call must still be answered once they have
  // all been sent.
  auto r = c.Post("/api/ping", withToken(), "{not json", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace iw::test
