// Reading the command line, the environment and duration texts.
#include "core/options.h"

#include <gtest/gtest.h>

#include <map>

namespace iw {
namespace {

using namespace std::chrono_literals;

TEST(Duration, ReadsTextsAndRefusesTheRest) {
  struct Case {
    const char* text;
    // Empty means the text was refused. Zero is a valid duration, so it couldn't serve as the sign
    // of failure.
    std::optional<std::chrono::nanoseconds> want;
  };
  // Parts add up, so "1m30s" is 60 + 30 seconds. Digits may be absent on one side of the point but
  // not on both, and of the plain numbers here only "0" does without a unit. The bytes C2 B5 are
  // the micro sign in UTF-8. The last text is refused because 99999999999 hours, about 3.6e23
  // nanoseconds, exceeds a 64-bit count.
  const Case cases[] = {
      {"40s", 40s},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"250ms", 250ms},
      {"0s", 0s},
      {"0", 0s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"2h45m0.5s", 2h + 45min + 500ms},
      {"10us", 10us},
      {"10\xC2\xB5s", 10us},
      {"+3s", 3s},
      {"-3s", -3s},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"10", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1d", std::nullopt},
      {"1S", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"1e3s", std::nullopt},
      {"-", std::nullopt},
      {"99999999999h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.want) << '"' << c.text << '"';
}

// One start of the program: its arguments without the program name, and the only environment it
// sees.
struct Run {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// Looks names up in the map in place of the real environment, so the machine's own variables can't
// change a result. A name not in the map gives no value, which differs from one set to an empty
// text.
StartUp start(const Run& r) {
  return parseStartUp(r.args, [&](std::string_view n) -> std::optional<std::string> {
    auto it = r.env.find(std::string(n));
    if (it == r.env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(StartUp, OptionForms) {
  struct Case {
    std::vector<std::string> args;
    std::string addr;
    bool noBrowser;
    std::string catalog;
  };
  // One dash or two mean the same, and a text value may follow an equals sign or be the next word.
  // A switch takes a value only after an equals sign. "-addr=" really sets an empty address; the
  // default stays only if the option is absent.
  const Case cases[] = {
      {{}, "127.0.0.1:0", false, ""},
      {{"-addr", "127.0.0.1:8080"}, "127.0.0.1:8080", false, ""},
      {{"--addr=127.0.0.1:9"}, "127.0.0.1:9", false, ""},
      {{"-addr=", "-no-browser"}, "", true, ""},
      {{"--no-browser", "-catalog", "c.json"}, "127.0.0.1:0", true, "c.json"},
      {{"-no-browser=false"}, "127.0.0.1:0", false, ""},
      {{"-no-browser=1"}, "127.0.0.1:0", true, ""},
      {{"-catalog", "-no-browser"},
       "127.0.0.1:0",
       false,
       "-no-browser"},                                       // a text option takes the next word
      {{"extra", "-no-browser"}, "127.0.0.1:0", false, ""},  // options end at the first other word
      {{"--", "-no-browser"}, "127.0.0.1:0", false, ""},
  };
  for (const auto& c : cases) {
    auto s = start({c.args, {}});
    // Stops at the first case that wants to exit, since its options would say nothing useful.
    ASSERT_FALSE(s.exitNow) << testing::PrintToString(c.args) << s.message;
    EXPECT_EQ(s.options.addr, c.addr) << testing::PrintToString(c.args);
    EXPECT_EQ(s.options.noBrowser, c.noBrowser) << testing::PrintToString(c.args);
    EXPECT_EQ(s.settings.catalogSource, c.catalog) << testing::PrintToString(c.args);
  }
}

TEST(StartUp, HelpAndBadOptionsPrintUsageAndExit) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string error;
  };
  // Asking for help ends with code 0 and a bad option with 2. Help is also found after a valid
  // option. A switch with an unreadable value is an error and doesn't fall back to false.
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-no-browser", "-help"}, 0, ""},
      {{"-port", "1"}, 2, "flag provided but not defined: -port"},
      {{"-addr"}, 2, "flag needs an argument: -addr"},
      {{"-no-browser=maybe"}, 2, "invalid boolean value \"maybe\" for -no-browser"},
      {{"---addr=x"}, 2, "bad flag syntax: ---addr=x"},
      {{"-=x"}, 2, "bad flag syntax"},
  };
  for (const auto& c : cases) {
    auto s = start({c.args, {}});
    ASSERT_TRUE(s.exitNow) << testing::PrintToString(c.args);
    // Reading the code is valid only after the check above has shown that there is one.
    EXPECT_EQ(*s.exitNow, c.code) << testing::PrintToString(c.args);
    EXPECT_NE(s.message.find("Usage of inkwren-installer:"), std::string::npos);
    EXPECT_NE(s.message.find("local address for the app's page"), std::string::npos);
    // Usage is printed in both situations, but an error goes ahead of it, so the start of the
    // message tells them apart.
    if (c.error.empty()) {
      EXPECT_TRUE(s.message.starts_with("Usage of")) << s.message;
    } else {
      EXPECT_TRUE(s.message.starts_with(c.error)) << s.message;
    }
  }
}

TEST(StartUp, EnvironmentFillsTheSettings) {
  // Each variable gets its own value, so two settings swapped by mistake would show.
  auto s = start({{},
                  {{"INKWREN_APPDIR", "/apps"},
                   {"INKWREN_XOVIDIR", "/x"},
                   {"INKWREN_VELLUMDIR", "/v"},
                   {"INKWREN_SYSROOT", "/sys"},
                   {"INKWREN_CATALOG", "cat.json"},
                   {"INKWREN_CONNECT_WINDOW", "1m30s"},
                   {"INKWREN_TOKEN", "tok"}}});
  EXPECT_EQ(s.settings.appDir, "/apps");
  EXPECT_EQ(s.settings.xoviDir, "/x");
  EXPECT_EQ(s.settings.vellumDir, "/v");
  EXPECT_EQ(s.settings.sysroot, "/sys");
  EXPECT_EQ(s.settings.catalogSource, "cat.json");
  EXPECT_EQ(s.settings.connectWindow, 90s);
  EXPECT_EQ(s.settings.token, "tok");

  // Empty texts keep the defaults; -catalog overrides the environment.
  auto d = start({{"-catalog=mine"},
                  {{"INKWREN_APPDIR", ""},
                   {"INKWREN_TOKEN", ""},
                   {"INKWREN_CATALOG", "cat.json"},
                   {"INKWREN_CONNECT_WINDOW", ""}}});
  EXPECT_EQ(d.settings.appDir, "/home/root/xovi/exthome/appload");
  EXPECT_EQ(d.settings.xoviDir, "/home/root/xovi");
  EXPECT_EQ(d.settings.vellumDir, "/home/root/.vellum");
  EXPECT_EQ(d.settings.token, "");
  EXPECT_EQ(d.settings.catalogSource, "mine");
  EXPECT_EQ(d.settings.connectWindow, 25s);
}

TEST(StartUp, ConnectWindow) {
  // Text that can't be read falls back to the default of 25 seconds, while a negative duration is
  // readable and is raised to zero. "0s" is honoured as zero and not taken for a missing value.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"40s", 40s}, {"0s", 0ms}, {"abc", 25s}, {"", 25s}, {"250ms", 250ms}, {"-5s", 0ms}};
  for (auto [text, want] : cases)
    EXPECT_EQ(start({{}, {{"INKWREN_CONNECT_WINDOW", text}}}).settings.connectWindow, want) << text;
}

TEST(StartUp, UsageShowsTheCatalogFromTheEnvironment) {
  // The usage text shows the environment's catalog as the default, so the environment has to be
  // read before the text is put together, even when the only option is a request for help.
  auto s = start({{"-h"}, {{"INKWREN_CATALOG", "https://example.invalid/c.json"}}});
  EXPECT_NE(s.message.find("(default \"https://example.invalid/c.json\")"), std::string::npos) << s.message;
}

}  // namespace
}  // namespace iw
