// What the server answers whatever a client sends, without a socket: request
// heads held to their limits, Range ignored, the page kept out of frames and
// every answer kept from other sites, JSON bodies held to their size, link
// routes held to the token in their address.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "server/head.h"
#include "server/launch.h"
#include "server/lifecycle.h"
#include "server/routes.h"
#include "server/serve.h"

namespace iw::server {
namespace {

// Feeds raw HTTP text to the head scanner, the Range filter and an OfflineServer, and compares the
// bytes that come back. The Offline fixture builds a new server for each test from the frame
// routes and three small routes of its own, while the token and the quit action are set once for
// the suite. Link handlers add to linkRuns, which shows whether a request reached its handler even
// where the answer looks the same.
constexpr int kPort = 50123;
const std::string kToken = "0123456789abcdef0123456789abcdef";

// extra must bring its own line ends; the blank line that closes the head is added here.
std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kPort) + "\r\n" + extra + "\r\n";
}

// The page's session cookie, as the browser that the program opened holds it.
std::string withSession() {
  // The cookie's name is made from the Host with its port, so it has to be built from the same
  // port as in get.
  return "Cookie: " + sessionCookieName("127.0.0.1:" + std::to_string(kPort)) + "=" + sessionSecret() +
         "\r\n";
}

TEST(ScanHead, CompleteIncompleteAndOverLimits) {
  const std::string many = [] {
    std::string h = "GET / HTTP/1.1\r\n";
    // The loop includes the limit itself, which makes one header more than is allowed.
    for (size_t i = 0; i <= kHeaderCountMax; ++i) h += "X-A: b\r\n";
    return h;
  }();
  struct Case {
    const char* name;
    std::string in;
    HeadState state;
    size_t length;
  };
  // length counts the head with its blank line but not the body: the POST case is 17 + 6 + 2 = 25,
  // without the {}. It stays 0 unless the head is complete. A request line over the limit is
  // refused before its line end has arrived. Each "X-A: b" line is 8 bytes, so cutting 8 from many
  // leaves exactly the number allowed.
  const Case cases[] = {
      {"empty", "", HeadState::incomplete, 0},
      {"request line only", "GET / HTTP/1.1\r\n", HeadState::incomplete, 0},
      {"no headers", "GET / HTTP/1.1\r\n\r\n", HeadState::complete, 18},
      {"body follows", "POST / HTTP/1.1\r\nA: b\r\n\r\n{}", HeadState::complete, 25},
      {"bare line feeds never end a head", "GET / HTTP/1.1\nA: b\n\n", HeadState::incomplete, 0},
      {"long request line", "GET /" + std::string(kRequestLineMax, 'a'), HeadState::lineTooLong, 0},
      {"long request line, complete", "GET /" + std::string(kRequestLineMax, 'a') + "\r\n\r\n",
       HeadState::lineTooLong, 0},
      {"too many headers", many, HeadState::tooLarge, 0},
      {"just enough headers", many.substr(0, many.size() - 8) + "\r\n", HeadState::complete,
       many.size() - 8 + 2},
      {"too many bytes", "GET / HTTP/1.1\r\nX: " + std::string(kHeadBudget, 'a'), HeadState::tooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scan = scanHead(c.in);
    EXPECT_EQ(scan.state, c.state);
    EXPECT_EQ(scan.length, c.length);
  }
}

TEST(WithoutRange, DropsOnlyRangeHeaders) {
  // The name is matched in any letter case and with a space before the colon. If-Range and the
  // "range:" in the path stay.
  EXPECT_EQ(
      withoutRange("GET /range: HTTP/1.1\r\nrAnGe : bytes=0-\r\nIf-Range: x\r\nRange:0-1\r\nA: b\r\n\r\n"),
      "GET /range: HTTP/1.1\r\nIf-Range: x\r\nA: b\r\n\r\n");
}

class Offline : public testing::Test {
 protected:
  // Settings and the quit action belong to the whole process, so once is enough. The empty action
  // means a quit asked for during these tests does nothing.
  static void SetUpTestSuite() {
    settings().token = kToken;
    setQuitAction([] {});
  }
  Offline() {
    // The router is moved into the server, and its handlers hold this; the fixture owns the
    // server, so the pointer stays valid for as long as they can run.
    Router r;
    addFrameRoutes(r);
    r.api("/api/echo", [](const Request& req, Response& res) {
      writeJSON(res, nlohmann::json{{"ok", true}, {"id", jsonDecode(req).text("id")}});
    });
    r.link("/api/file", LinkKind::download, [this](const Request&, Response& res) {
      ++linkRuns;
      res.set_content("file", "application/octet-stream");
    });
    r.link("/api/leave", LinkKind::beacon, [this](const Request&, Response& res) {
      ++linkRuns;
      res.status = 200;
    });
    server = std::make_unique<OfflineServer>(std::move(r), kPort);
  }
  std::unique_ptr<OfflineServer> server;
  int linkRuns = 0;
};

TEST_F(Offline, PageRefusesFramesAndEveryAnswerRefusesOtherSites) {
  auto page = server->answer(get("/", withSession()));
  EXPECT_NE(page.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos);
  // With the session cookie, the page carries the token.
  EXPECT_NE(page.find(kToken), std::string::npos);
  // Asked without cookie or token, so the header must also be on refusals and on the answer for an
  // unknown path.
  for (auto path : {"/", "/icon.png", "/fonts/inter.woff2", "/paper-grain.webp", "/nowhere", "/api/ping"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(server->answer(get(path)).find("\r\nCross-Origin-Resource-Policy: same-origin\r\n"),
              std::string::npos);
  }
}

TEST_F(Offline, RangeIsIgnored) {
  std::string ranges = "Range: bytes=0-";
  // Makes 1001 ranges in one header. Had either header been obeyed, the answer would be a 206 or
  // 416, or differ in size from the whole page.
  for (int i = 0; i < 1000; ++i) ranges += ",0-";
  auto whole = server->answer(get("/", withSession()));
  for (const auto& range : {ranges, std::string("Range: bytes=9999999-")}) {
    auto out = server->answer(get("/", withSession() + range + "\r\n"));
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out.substr(0, 40);
    EXPECT_EQ(out.size(), whole.size());
  }
}

TEST_F(Offline, OverLimitRequestsGetAnAnswer) {
  const std::string auth = "X-Inkwren: " + kToken + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string status;
  };
  // The large body is only announced, never sent, so the 413 must come from the Content-Length
  // alone. A chunked body announces no size and gets 411. In the last case the JSON is 12 bytes,
  // and the added space makes up the 13 announced.
  const Case cases[] = {
      {"long request line", get("/" + std::string(kRequestLineMax, 'a')), "414"},
      {"large head", get("/", "X-Big: " + std::string(kHeadBudget, 'b') + "\r\n"), "431"},
      {"many headers",
       get("/",
           [] {
             std::string h;
             for (int i = 0; i < 3000; ++i) h += "X: y\r\n";
             return h;
           }()),
       "431"},
      {"large JSON body", get("/api/echo", auth + "Content-Length: 2000000\r\n"), "413"},
      {"chunked JSON body",
       get("/api/echo", auth + "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n", "411"},
      {"small JSON body", get("/api/echo", auth + "Content-Length: 13\r\n") + R"({"id":"app"})" + " ", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = server->answer(c.request);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + c.status + " ")) << out.substr(0, 80);
  }
}

TEST_F(Offline, LinkRoutesTakeTheTokenFromTheAddressOnly) {
  const std::string t = "?t=" + kToken;
  struct Case {
    const char* name;
    std::string request;
    std::string answerStart;
    std::string body;
    int runs;
  };
  // A token in the header does not help a link route. A beacon with a wrong token still answers
  // 200 with no body, so only runs tells it from one that was accepted.
  const Case cases[] = {
      {"download", get("/api/file" + t), "HTTP/1.1 200 ", "file", 1},
      {"download, wrong t", get("/api/file?t=wrong"), "HTTP/1.1 403 ", "forbidden\n", 0},
      {"download, token in the header", get("/api/file", "X-Inkwren: " + kToken + "\r\n"), "HTTP/1.1 403 ",
       "forbidden\n", 0},
      {"download, another Host", "GET /api/file" + t + " HTTP/1.1\r\nHost: evil.example:50123\r\n\r\n",
       "HTTP/1.1 403 ", "forbidden\n", 0},
      {"beacon", get("/api/leave" + t), "HTTP/1.1 200 ", "", 1},
      {"beacon, wrong t", get("/api/leave?t=wrong"), "HTTP/1.1 200 ", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the count starts again for each.
    linkRuns = 0;
    auto out = server->answer(c.request);
    EXPECT_TRUE(out.starts_with(c.answerStart)) << out.substr(0, 40);
    EXPECT_TRUE(out.ends_with("\r\n\r\n" + c.body)) << out;
    EXPECT_EQ(linkRuns, c.runs);
  }
  // A link's body is never read: the connection ends after its answer.
  linkRuns = 0;
  // A second valid request follows the body in the same input. Were the connection kept, linkRuns
  // would be 2 and another status line would follow; the search starts at 1 to pass over the
  // first.
  auto out = server->answer("POST /api/leave" + t + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kPort) +
                            "\r\nContent-Length: 2\r\n\r\n{}" + get("/api/leave" + t));
  EXPECT_EQ(linkRuns, 1);
  EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << out;
}

}  // namespace
}  // namespace iw::server
