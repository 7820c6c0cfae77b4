// The program as a user meets it: started as a process, asked over HTTP on
// the loopback interface.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "program_fixture.h"

namespace iw::test {
namespace {

// Runs the built program as a child process and checks it from outside, through its HTTP answers,
// log, exit status and the files in a private home. The Frame tests share one process and get its
// port from the log and its cookie by trading a launch code. The Exit, SingleInstance and Ending
// tests start processes of their own, since these end, replace one another or run into their
// timers. Many steps wait for a log line or a file first, because the child works at its own pace.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// An empty t still sends the header, with an empty value, which is a different case from leaving
// the header out.
httplib::Headers withToken(const std::string& t = kToken) { return {{"X-Inkwren", t}}; }

// One program serves the whole suite, so a test here must leave it running and must not rely on an
// unused launch code.
class Frame : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new Home;
    // This Program constructor does not set Program::token. Its default is the same text as
    // kToken, which is why program->call() is accepted; change both together.
    program = new Program(*home, {"-no-browser"}, {"INKWREN_TOKEN=" + kToken});
    // Waits for the address in the log and stays 0 if none appears, so tests check for a port
    // above 0 before using it.
    port = program->port();
    // This spends the launch code that the program logged at its start; a test that needs another
    // must ask for one.
    cookie = program->session();
  }
  static void TearDownTestSuite() {
    // The program goes first: its destructor stops the process, whose log and configuration lie in
    // the folder that Home then removes.
    delete program;
    delete home;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10s);
    return c;
  }
  static inline Home* home;
  static inline Program* program;
  static inline int port = 0;
  static inline std::string cookie;  ///< the page's session cookie, as the launched browser holds it
};

TEST_F(Frame, PageCarriesTheTokenAndItsHeaders) {
  ASSERT_GT(port, 0) << program->log();
  // The cookie name contains the port because browsers share cookies between ports of one host. On
  // port 40123 the cookie starts with "inkwren_40123=". An empty cookie, from a failed trade,
  // stops the test here too.
  ASSERT_TRUE(cookie.starts_with("inkwren_" + std::to_string(port) + "=")) << cookie;
  auto c = client();
  // The foreign cookie comes first, so the server has to find its own among several in one header.
  auto r = c.Get("/", {{"Cookie", "other=1; " + cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("X-Inkwren-App"), "1");
  EXPECT_EQ(r->get_header_value("X-Inkwren-Version"), "0.13.13");
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(r->body.find("__TOKEN__"), std::string::npos);
  auto at = r->body.find(kToken);
  ASSERT_NE(at, std::string::npos);
  // Searching on from at + 1 shows that the token stands in the page exactly once.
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
  // Asks the running program for a new code, authorised by the token header, as the one from the
  // start is already used.
  auto asked = program->call("/api/launch");
  ASSERT_EQ(asked["ok"], true) << asked.dump();
  const std::string code = asked["code"];

  auto first = c.Get("/?launch=" + code);
  ASSERT_TRUE(first);
  // The client does not follow redirects by default, so the 303 and its cookie can be seen here.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  auto set = first->get_header_value("Set-Cookie");
  EXPECT_TRUE(set.starts_with(name + "=")) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  // Keeps "name=value" and drops the attributes after the first semicolon, which is the form a
  // Cookie header needs.
  const std::string mine = set.substr(0, set.find(';'));

  // The last two rows alter the valid cookie. With name "inkwren_40123" (13 characters) the value
  // starts at index 14, so size() + 1 takes the whole value and size() + 2 loses its first
  // character. A right value under a wrong name and a shortened value must both fail.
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
  struct Case {
    const char* path;
    const char* type;
    // Empty means that no Cache-Control is expected, since get_header_value gives an empty string
    // for an absent header.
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
  // Only the letters a to f change, so this value differs from the token in case alone and must be
  // refused.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // Header names match in either case, while the token must match exactly. A known route answers
  // the same to GET, POST and PUT, and a trailing slash makes it unknown. The bye route answers
  // 200 whatever token it gets.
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
    for (const char* path : {"/", "/icon.png", "/api/ping", "/nothing"}) {
      auto c = client();
      // The token and cookie are both valid, so a 403 can only come from the Host value.
      httplib::Headers h = withToken();
      h.emplace("Host", host);
      h.emplace("Cookie", cookie);
      auto r = c.Get(path, h);
      ASSERT_TRUE(r) << host << path;
      if (status == 403) {
        EXPECT_EQ(r->status, 403) << host << path;
        EXPECT_EQ(r->body, "forbidden\n") << host << path;
      } else {
        // The 200 in the table only means "not refused": /nothing passes the host check and is
        // then simply not found.
        EXPECT_NE(r->status, 403) << host << path;
      }
    }
  }
}

// Sends raw bytes and returns everything the server writes before closing
// (or 5 s pass).
std::string rawExchange(int port, const std::string& bytes) {
  // The result is empty both when no connection is made and when the server closes without a word.
  int s = dialLoopback(port, 5);
  if (s < 0) return "";
  ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Zero (closed) and a negative result (error or timeout) both end the loop; what arrived before
  // is kept.
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(s);
  return out;
}

TEST_F(Frame, BadRequestsNeitherCrashNorStall) {
  const std::string p = std::to_string(port);
  // The rows break the request line, the Host header (missing, then doubled), the body length (far
  // more announced than the 3 bytes sent), the chunk size (not hexadecimal), the path, and the
  // size limits of path and header.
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
    // An error status and a bare close are both accepted; only a 200 fails. The message shows the
    // first 80 bytes, as some requests are very long.
    EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << bytes.substr(0, 80);
  }
  // An API body that is not JSON is read as empty; the call still answers.
  auto c = client();
  auto r = c.Post("/api/ping", withToken(), "{not json", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_TRUE(program->running());
}

TEST(Exit, StatusesOfTheStart) {
  Home home;
  {
    Program help(home, {"-h"});
    // waitExit gives an empty optional when the time runs out, which never equals a status, so a
    // hang fails too. Waiting first also means the log is complete when it is read.
    EXPECT_EQ(help.waitExit(10s), 0);
    EXPECT_NE(help.log().find("Usage of"), std::string::npos) << help.log();
  }
  {
    Program bad(home, {"-nope"});
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_NE(bad.log().find("flag provided but not defined: -nope"), std::string::npos) << bad.log();
  }
  {
    // An address beyond loopback must end the start before the program reports an address.
    Program open(home, {"-addr", "0.0.0.0:0", "-no-browser"});
    EXPECT_EQ(open.waitExit(10s), 1);
    EXPECT_EQ(open.log().find("is running at"), std::string::npos);
  }
  // A port that is taken: one log line with the error, status 1.
  httplib::Server blocker;
  // The port stays taken as long as blocker lives, even though it never serves a request.
  int taken = blocker.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);
  Program busy(home, {"-addr=127.0.0.1:" + std::to_string(taken)});
  EXPECT_EQ(busy.waitExit(10s), 1);
  auto log = busy.log();
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(taken)), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(SingleInstance, SecondStartOpensTheFirstAndEnds) {
  Home home;
  Program first(home, {});
  auto addr = first.address();
  ASSERT_TRUE(addr) << first.log();
  ASSERT_TRUE(waitFor([&] { return home.opened().size() == 1; }, 10s));
  // The browser is opened on the page with a one-time launch code.
  const std::string launch = *addr + "?launch=";
  EXPECT_TRUE(home.opened()[0].starts_with(launch)) << home.opened()[0];
  // The code is 32 characters long and nothing follows it.
  EXPECT_EQ(home.opened()[0].size(), launch.size() + 32);
  auto text = slurp(home.instanceFile());
  // The file holds the address and the token, each ending in a line feed, so this part keeps the
  // last one. Without any line feed, npos + 1 wraps to 0, token becomes the whole text and the
  // next check fails.
  auto token = text.substr(text.find('\n') + 1);
  EXPECT_EQ(text, *addr + "\n" + token);
  EXPECT_EQ(token.size(), 33u);  // 32 hex digits and a line feed
  // The file holds the token, so exactly read and write for the owner (0600) is required.
  EXPECT_EQ(fs::status(home.instanceFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto t0 = std::chrono::steady_clock::now();
  Program second(home, {});
  EXPECT_EQ(second.waitExit(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
  EXPECT_EQ(second.log().find("is running at"), std::string::npos) << second.log();
  // The second start opens the browser on the first copy, with a fresh code from it.
  auto opened = home.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[1].starts_with(launch)) << opened[1];
  EXPECT_NE(opened[1], opened[0]);
  EXPECT_EQ(slurp(home.instanceFile()), text);
  EXPECT_TRUE(first.running());
}

TEST(SingleInstance, ABrowserThatCannotBeOpenedIsLogged) {
  Home home(3);
  Program p(home, {});
  auto addr = p.address();
  ASSERT_TRUE(addr) << p.log();
  EXPECT_TRUE(waitFor(
      [&] { return p.log().find("open this address in your browser: " + *addr) != std::string::npos; }, 10s))
      << p.log();
  EXPECT_TRUE(p.running());
}

TEST(SingleInstance, AnotherVersionTakesOver) {
  Home home;
  Program old(home, {}, {}, IW_OTHER_PROGRAM);
  auto oldAddr = old.address();
  ASSERT_TRUE(oldAddr) << old.log();
  // The newcomer finds the running copy through this file, so it must exist before the second
  // start.
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));

  Program fresh(home, {}, {"INKWREN_TOKEN=fresh-token"});
  auto addr = fresh.address();
  ASSERT_TRUE(addr) << fresh.log();
  // The old copy has to end by itself with status 0; being killed by a signal would show as -1.
  EXPECT_EQ(old.waitExit(10s), 0);
  EXPECT_NE(*addr, *oldAddr);
  EXPECT_EQ(slurp(home.instanceFile()), *addr + "\nfresh-token\n");
}

TEST(SingleInstance, OneLineFileMeansNoTakeOver) {
  Home home;
  Program old(home, {}, {}, IW_OTHER_PROGRAM);
  auto oldAddr = old.address();
  ASSERT_TRUE(oldAddr) << old.log();
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));
  // Leaves the address but drops the token line, without which the new copy cannot take over from
  // the old one.
  std::ofstream(home.instanceFile(), std::ios::trunc) << *oldAddr << "\n";

  Program fresh(home, {});
  ASSERT_TRUE(fresh.address()) << fresh.log();
  EXPECT_TRUE(old.running());  // started beside it
}

TEST(SingleInstance, StaleOrForeignFilesAreReplaced) {
  // A port that no longer answers, and an address that is not 127.0.0.1.
  int gone = freePort();
  ASSERT_GT(gone, 0);
  for (std::string stale : {"http://127.0.0.1:" + std::to_string(gone) + "/\nsometoken\n",
                            std::string("http://localhost:1/\nsometoken\n"), std::string("garbage")}) {
    Home home;
    // An ofstream does not create folders, so the parent must exist before the file is planted.
    fs::create_directories(home.instanceFile().parent_path());
    std::ofstream(home.instanceFile()) << stale;
    auto t0 = std::chrono::steady_clock::now();
    Program p(home, {}, {"INKWREN_TOKEN=new"});
    auto addr = p.address();
    ASSERT_TRUE(addr) << p.log();
    // A useless file must not hold up the start, for instance by a long wait for an answer from
    // the dead port.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Polled because the file may be written a little after the address is logged.
    EXPECT_TRUE(waitFor([&] { return slurp(home.instanceFile()) == *addr + "\nnew\n"; }, 5s));
  }
}

TEST(Ending, QuitAnswersThenEnds) {
  Home home;
  Program p(home, {}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  // Without this wait, the final check could pass merely because the file had not been written
  // yet.
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/api/quit", withToken(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(p.waitExit(10s), 0);
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(Ending, ByeTimer) {
  Home home;
  Program p(home, {}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  httplib::Client c("127.0.0.1", port);
  const std::string bye = "/api/bye?t=" + kToken;
  ASSERT_TRUE(waitFor([&] { return !home.opened().empty(); }, 10s));
  const std::string cookie = p.session(home.opened()[0]);
  ASSERT_FALSE(cookie.empty());

  // A page load within the 6 seconds keeps the program alive.
  auto r = c.Post(bye, "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  std::this_thread::sleep_for(2s);
  auto reload = c.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->status, 200);
  // Now 8 seconds after the beacon, past its 6-second limit, so the program is alive only if the
  // page load cancelled the timer.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(p.running());

  // Two beacons 4 seconds apart: it ends 6 seconds after the second.
  ASSERT_TRUE(c.Post(bye, "", "text/plain"));
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(c.Post(bye, "", "text/plain"));
  auto second = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3500ms);
  // This is 7.5 seconds after the first beacon but 3.5 after the second, so still running proves
  // that the second restarted the timer.
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.waitExit(15s), 0);
  // Half a second below the 6 seconds, because the clock was read only after the beacon's answer
  // had come back.
  EXPECT_GE(std::chrono::steady_clock::now() - second, 5500ms);
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(Ending, AnApiCallCancelsTheBye) {
  Home home;
  Program p(home, {"-no-browser"}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  httplib::Client c("127.0.0.1", port);
  ASSERT_TRUE(c.Post("/api/bye?t=" + kToken, "", "text/plain"));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(c.Post("/api/ping", withToken(), "{}", "application/json"));
  // Together 9 seconds since the bye, well past its limit, so only the ping can have kept the
  // program running.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(p.running());
  // -no-browser: no instance file was written, and none is removed.
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

}  // namespace
}  // namespace iw::test
