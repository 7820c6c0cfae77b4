// The route helpers: JSON answers, request bodies, the Host check, tokens,
// the page document and the instance file's text.
#include "server/http.h"

#include <gtest/gtest.h>

#include "core/token.h"
#include "server/guard.h"
#include "server/instance.h"
#include "server/routes.h"

namespace iw::server {
namespace {

// Calls the server's helpers directly, with no socket. Answers are compared as exact text, so key
// order, escaping and the closing newline are all part of what is held. For typed routes, run
// looks a path up in the Router's table and calls its handler on a request made by hand, which
// leaves out any check done before the handler. The remaining tests give decoders, the Host check,
// tokens and the page joiner plain strings.
TEST(WriteJSON, EscapesMarkupSortsMapsKeepsRecordOrder) {
  Response res;
  // Starts at an error status to show that writeJSON sets 200 itself.
  res.status = 500;
  // A plain json object sorts its keys by byte, so "M<" comes before "alpha". Markup characters
  // are escaped in keys as well as in values.
  writeJSON(res, nlohmann::json{{"zeta", "<b>&</b>"}, {"alpha", 1}, {"ok", true}, {"M<", "x"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res.body, R"({"M\u003c":"x","alpha":1,"ok":true,"zeta":"\u003cb\u003e\u0026\u003c/b\u003e"})"
                      "\n");

  // An ordered_json keeps the order of insertion, and é goes out as UTF-8, not as an escape.
  nlohmann::ordered_json record;
  record["ok"] = true;
  record["zeta"] = 1;
  record["alpha"] = "é";
  writeJSON(res, record);
  EXPECT_EQ(res.body, "{\"ok\":true,\"zeta\":1,\"alpha\":\"é\"}\n");
}

TEST(Fail, FriendlyShownInternalHidden) {
  // One Response serves all four calls, so each must replace the body of the one before. Failures
  // still answer 200; the page tells them by "ok":false.
  Response res;
  fail(res, Error::user("Plug the tablet in."));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"error\":\"Plug the tablet in.\",\"ok\":false}\n");
  fail(res, Error::internal("ssh: handshake failed").wrap("connect"));
  EXPECT_EQ(res.body, "{\"error\":\"Something went wrong. Please try again.\",\"ok\":false}\n");
  // Wrapping adds "outer" to the error, but only the friendly text reaches the page.
  fail(res, Error::user("Wrapped <friendly>").wrap("outer"));
  EXPECT_EQ(res.body, "{\"error\":\"Wrapped \\u003cfriendly\\u003e\",\"ok\":false}\n");
  Error withDetail = Error::user("That password didn't work.");
  withDetail.detail = "10.11.99.1:22: unable to authenticate";
  fail(res, withDetail);
  EXPECT_EQ(res.body,
            "{\"detail\":\"10.11.99.1:22: unable to authenticate\",\"error\":\"That password didn't "
            "work.\",\"ok\":false}\n");
}

// Runs the route at `path` as the server would, with `body` as the request body.
Response run(const Router& r, const std::string& path, std::string body = "") {
  for (const auto& route : r.table()) {
    if (route.path != path) continue;
    // The handler is called directly, so the token check does not run here; this only holds that
    // the route asks for it. ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(route.tokenChecked) << path;
    Request req;
    req.body = std::move(body);
    Response res;
    route.handler(req, res);
    return res;
  }
  ADD_FAILURE() << "no route " << path;
  return {};
}

TEST(TypedRoute, AnswersOkWithTheKeysOrTheError) {
  using nlohmann::json;
  using nlohmann::ordered_json;
  // The result type decides where "ok" lands: json sorts it in among the keys, ordered_json has it
  // first with the route's own keys after it. A route returning Status answers "ok" alone.
  Router r;
  call(r, "/sorted", {}, [](const Context&, const Body& b) -> Result<json> {
    return json{{"zeta", b.text("name")}, {"alpha", 1}};
  });
  call(r, "/record", {}, [](const Context&, const Body&) -> Result<ordered_json> {
    ordered_json j;
    j["zeta"] = 1;
    j["alpha"] = "<";
    return j;
  });
  call(r, "/nothing", {}, [](const Context&, const Body&) -> Status { return {}; });
  call(r, "/refused", {}, [](const Context&, const Body&) -> Status { return fail(Error::user("No.")); });
  call(r, "/hidden", {}, [](const Context&, const Body&) -> Result<ordered_json> {
    return fail(Error::internal("ssh: channel 3 closed"));
  });
  struct Case {
    std::string path, body, want;
  } cases[] = {
      {"/sorted", R"({"Name":"x"})", R"({"alpha":1,"ok":true,"zeta":"x"})"},
      {"/record", "", R"({"ok":true,"zeta":1,"alpha":"\u003c"})"},
      {"/nothing", "", R"({"ok":true})"},
      {"/refused", "", R"({"error":"No.","ok":false})"},
      {"/hidden", "", R"({"error":"Something went wrong. Please try again.","ok":false})"},
  };
  for (const auto& c : cases) {
    auto res = run(r, c.path, c.body);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, c.want + "\n") << c.path;
  }
}

TEST(TypedRoute, ContextHasTheRouteLimitAndEndsWithThePageWhenAsked) {
  using namespace std::chrono_literals;
  struct Case {
    CallOptions opt;
    bool bounded, watched;
  } cases[] = {
      {{}, false, false},
      {{.limit = 30s}, true, false},
      {{.endsWithPage = true}, false, true},
      {{.limit = 30s, .endsWithPage = true}, true, true},
  };
  for (const auto& c : cases) {
    Router r;
    Context seen;
    bool watched = false;
    call(r, "/x", c.opt, [&](const Context& ctx, const Body&) -> Status {
      // Copied out, since the deadline is checked after the route has returned.
      seen = ctx;
      // A watched context has a stop source behind it (the page watch) while the route runs.
      watched = ctx.stop.stop_possible();
      return {};
    });
    // The route takes its own time somewhere between this moment and the check below, so its
    // deadline lies between before + 30s and the later now + 30s. The lower bound of 29s leaves a
    // second of slack.
    auto before = Context::clock::now();
    run(r, "/x");
    if (c.bounded) {
      EXPECT_GT(seen.deadline, before + 29s);
      EXPECT_LE(seen.deadline, Context::clock::now() + 30s);
    } else {
      // No limit is the largest time point, not zero, so comparing with the deadline needs no
      // special case.
      EXPECT_EQ(seen.deadline, Context::clock::time_point::max());
    }
    EXPECT_EQ(watched, c.watched) << c.opt.limit.count();
  }
}

Body decode(std::string body) {
  Request req;
  req.body = std::move(body);
  return jsonDecode(req);
}

TEST(JsonDecode, KeysIgnoreCaseAndTypesMustFit) {
  auto b =
      decode(R"({"HOST":"10.0.0.2","Password":"pw","remember":true,"Number":3,"names":["a","b"],"x":1})");
  EXPECT_EQ(b.text("host"), "10.0.0.2");
  EXPECT_EQ(b.text("password"), "pw");
  EXPECT_TRUE(b.flag("remember"));
  EXPECT_EQ(b.number("number"), 3);
  EXPECT_EQ(b.texts("names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b.text("missing"), "");

  // When two keys differ only in letter case, the one spelled as asked for is taken.
  auto exact = decode(R"({"id":"lower","ID":"upper"})");
  EXPECT_EQ(exact.text("id"), "lower");

  // Nothing is converted: 5 does not become "5", "3" does not become 3, and 1.5 is not cut to 1. A
  // value of the wrong type reads like a missing key.
  auto wrong = decode(R"({"host":5,"remember":"yes","number":"3","names":"a","n2":1.5})");
  EXPECT_EQ(wrong.text("host"), "");
  EXPECT_FALSE(wrong.flag("remember"));
  EXPECT_EQ(wrong.number("number"), 0);
  EXPECT_TRUE(wrong.texts("names").empty());
  EXPECT_EQ(wrong.number("n2"), 0);
}

TEST(JsonDecode, BodiesThatDoNotDecodeLeaveEmptyValues) {
  // A body counts as a whole or not at all: the one with trailing text holds a valid object with a
  // host, yet the host reads as empty.
  for (const char* body :
       {"", "not json", "{\"host\":", "[1,2]", "\"text\"", "null", "{\"host\":\"a\"} trailing", "\xff\xfe"}) {
    auto b = decode(body);
    EXPECT_EQ(b.text("host"), "") << body;
    EXPECT_FALSE(b.flag("remember")) << body;
    EXPECT_EQ(b.number("number"), 0) << body;
    EXPECT_TRUE(b.texts("names").empty()) << body;
  }
}

TEST(HostCheck, OnlyLoopbackNamesWithOurPort) {
  // The whole value must match, apart from letter case. "[::1]:80800" fails although it begins
  // with an allowed value, and so do a final dot, a trailing space and an IPv6 address without
  // brackets.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LocalHost:8080", true},
      {"[::1]:8080", true},
      {"127.0.0.1:8081", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"evil.example:8080", false},
      {"127.0.0.1.nip.io:8080", false},
      {"localhost.:8080", false},
      {"127.0.0.2:8080", false},
      {"[::1]:80800", false},
      {"::1:8080", false},
      {"", false},
      {":8080", false},
      {"127.0.0.1:8080 ", false},
      {"x127.0.0.1:8080", false},
  };
  for (auto [host, want] : cases) EXPECT_EQ(hostAllowed(host, 8080), want) << host;
  // Port 0 is refused even when the Host names the same port.
  EXPECT_FALSE(hostAllowed("127.0.0.1:0", 0));
}

TEST(Token, MadeFreshAndComparedExactly) {
  auto a = makeToken(), b = makeToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(sameToken(a, a));
  std::string upper = a;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // A token made of digits only has no letters to change, so upper may equal a; the expected
  // answer allows for that.
  EXPECT_EQ(sameToken(upper, a), upper == a);
  EXPECT_FALSE(sameToken("", a));
  EXPECT_FALSE(sameToken(a.substr(0, 31), a));
  EXPECT_FALSE(sameToken(a + "0", a));
  // Two empty strings are equal but do not count as the same token, so a token that was never set
  // matches nothing.
  EXPECT_FALSE(sameToken("", ""));
}

TEST(Page, JoinedWithStyleAndScriptInline) {
  // Each link or script tag gives way to the file's text, with a newline put after the opening
  // tag. The token placeholder stays as it is at this step.
  auto page = joinPage(
      "<head><link rel=\"stylesheet\" href=\"page.css\"></head><body><script "
      "src=\"page.js\"></script></body>",
      "body{}\n", "const token = \"__TOKEN__\";\n");
  EXPECT_EQ(
      page,
      "<head><style>\nbody{}\n</style></head><body><script>\nconst token = \"__TOKEN__\";\n</script></body>");
}

TEST(InstanceText, AddressAndToken) {
  struct Case {
    const char* text;
    const char* address;
    const char* token;
  };
  // The first line is the address and the second the token, each trimmed of spaces and carriage
  // returns. A missing line gives an empty string, and lines after the second are ignored.
  const Case cases[] = {
      {"http://127.0.0.1:5000/\nabc\n", "http://127.0.0.1:5000/", "abc"},
      {"  http://127.0.0.1:5000/ \r\n  abc \r\n", "http://127.0.0.1:5000/", "abc"},
      {"http://127.0.0.1:5000/\n", "http://127.0.0.1:5000/", ""},
      {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/", ""},
      {"", "", ""},
      {"a\nb\nc\n", "a", "b"},
  };
  for (const auto& c : cases) {
    auto t = parseInstanceText(c.text);
    EXPECT_EQ(t.address, c.address) << c.text;
    EXPECT_EQ(t.token, c.token) << c.text;
  }
}

}  // namespace
}  // namespace iw::server
