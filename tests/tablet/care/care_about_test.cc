// The about call of the real program, with the catalog read from a file or
// from an address that does not answer.
#include <gtest/gtest.h>

#include "program_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;

// Starts the program once per catalog source and compares the whole about answer, so a latest or
// url field that should be left out fails the case too.
TEST(About, ReportsANewerHttpsReleaseOnly) {
  char tmpl[] = "/tmp/iw-about-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto catalog = [&](const std::string& name, const json& installer) {
    const auto p = dir / name;
    std::ofstream(p) << json{{"apps", json::array()}, {"installer", installer}}.dump();
    return p.string();
  };
  const std::string own = "0.13.13";
  // Versions have to be compared number by number: 0.13.9 is older than 0.13.13 because 9 is less
  // than 13, though as text it sorts later.
  const std::pair<std::string, json> cases[] = {
      {catalog("newer.json", {{"version", "0.14.2"}, {"url", "https://example.invalid/iw.exe"}}),
       {{"ok", true}, {"version", own}, {"latest", "0.14.2"}, {"url", "https://example.invalid/iw.exe"}}},
      {catalog("http.json", {{"version", "0.14.2"}, {"url", "http://example.invalid/iw.exe"}}),
       {{"ok", true}, {"version", own}}},
      {catalog("older.json", {{"version", "0.13.9"}, {"url", "https://example.invalid/iw.exe"}}),
       {{"ok", true}, {"version", own}}},
      {"http://127.0.0.1:" + std::to_string(freePort()) + "/catalog.json", {{"ok", true}, {"version", own}}},
  };
  for (const auto& [source, want] : cases) {
    // Each source needs its own program, because the catalog is given through the environment at
    // start.
    Program program({{"INKWREN_CATALOG", source}});
    ASSERT_TRUE(program.ok()) << program.error;
    EXPECT_EQ(program.call("/api/about"), want) << source;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace iw::test
