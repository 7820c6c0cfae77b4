// The tablet tools against the simulated tablet: the menu layout tweak with
// its checked upload and backup, the background services, and the report.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "tablet/tablet.h"
#include "tools/layout.h"
#include "tools/services.h"

namespace iw::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Tools : public CareTest {
 protected:
  std::string file(const std::string& rel) const { return slurp(sim->home + "/xovi/" + rel); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(sim->home + "/xovi/" + rel); }
  json set(bool spacing, bool scroll) {
    return program->call("/api/iconfix-set", {{"spacing", spacing}, {"scroll", scroll}}, 200);
  }
  json state() { return program->call("/api/iconfix"); }
};

TEST_F(Tools, MenuLayoutChangesWithOneBackup) {
  if (tools::releasedDigest().empty()) GTEST_SKIP() << "built without the AppLoad digest";
  launch({});
  // AppLoad's own (empty) file is another build
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", false}, {"spacing", false}, {"scroll", false}}));
  EXPECT_EQ(set(true, false)["error"],
            "This version of AppLoad isn't the one these tweaks were made for, so nothing was changed.");

  ASSERT_EQ(sim->ctl("appload-so", "released"), 0);
  const std::string released = file("extensions.d/appload.so");
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", true}, {"spacing", false}, {"scroll", false}}));
  // asking for the state it already has writes nothing, not even the backup
  EXPECT_EQ(set(false, false), (json{{"ok", true}}));
  EXPECT_FALSE(exists("appload.so.before-spacing-fix"));

  EXPECT_EQ(set(true, false), (json{{"ok", true}}));
  auto now = file("extensions.d/appload.so");
  ASSERT_EQ(now.size(), released.size());
  EXPECT_EQ(now.substr(tools::kGridOffset, tools::kGridLength), *tools::gridText(true, false));
  EXPECT_EQ(now.substr(tools::kNameOffset, tools::kNameLength), tools::kNameTwoLines);
  EXPECT_EQ(file("appload.so.before-spacing-fix"), released);
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", true}, {"spacing", true}, {"scroll", false}}));

  // a second change keeps the first backup
  EXPECT_EQ(set(true, true), (json{{"ok", true}}));
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", true}, {"spacing", true}, {"scroll", true}}));
  EXPECT_EQ(file("appload.so.before-spacing-fix"), released);
  EXPECT_FALSE(exists("extensions.d/appload.so.iw-new"));

  // an upload damaged on its way leaves the file as it was, and no copy
  auto before = file("extensions.d/appload.so");
  ASSERT_EQ(sim->ctl("damage-upload"), 0);
  EXPECT_EQ(
      set(false, false),
      (json{{"ok", false}, {"error", "The file didn't arrive intact, so nothing was changed. Try again."}}));
  EXPECT_EQ(file("extensions.d/appload.so"), before);
  EXPECT_FALSE(exists("extensions.d/appload.so.iw-new"));
  EXPECT_EQ(set(false, false), (json{{"ok", true}}));
  EXPECT_EQ(file("extensions.d/appload.so"), released);

  // no file at all: not available, and a change says why
  ASSERT_EQ(sim->ssh("rm /home/root/xovi/extensions.d/appload.so"), 0);
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", false}}));
  EXPECT_EQ(set(true, false)["error"],
            "Couldn't read AppLoad from the tablet. Check the cable and try again.");
}

TEST_F(Tools, ServicesAndReport) {
  launch({}, false);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(program->call("/api/services-stop"), (json{{"ok", true}, {"text", "done\n"}})) << i;
  }
  EXPECT_EQ(program->call("/api/status")["status"]["services"], "0");
  EXPECT_EQ(program->call("/api/services-start"), (json{{"ok", true}, {"text", "done\n"}}));
  EXPECT_EQ(program->call("/api/status")["status"]["services"], "4");

  // a tablet without Vellum or xovi
  ASSERT_EQ(sim->ctl("fresh"), 0);
  auto a = program->call("/api/report", json::object(), 90);
  ASSERT_EQ(a.value("ok", false), true) << a.dump();
  std::string text = a["text"];
  EXPECT_TRUE(text.starts_with("Inkwren tablet report\n\n== Tablet\nmodel: Ferrari\nsoftware: 3.22.0.5\n"))
      << text;
  const char* titles[] = {"Tablet",
                          "Vellum packages",
                          "Vellum requested packages (world)",
                          "xovi folder",
                          "xovi extensions",
                          "xovi extension data (exthome)",
                          "Interface tweaks (qt-resource-rebuilder)",
                          "AppLoad apps",
                          "Home folder",
                          "Triple-press and other xovi services",
                          "Background services",
                          "USB connection",
                          "Memory (KiB)",
                          "Storage"};
  std::size_t at = 0;
  for (const char* t : titles) {
    auto next = text.find("\n\n== " + std::string(t) + "\n", at);
    ASSERT_NE(next, std::string::npos) << t << " missing or out of order:\n" << text;
    at = next + 1;
  }
  EXPECT_NE(text.find("\n== Vellum packages\nvellum is not installed\n\n== Vellum requested packages "
                      "(world)\n\n== xovi folder\nls: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nmemfaultd: active\n"), std::string::npos) << text;
}

// A tools script cut by its time limit still answers with what it printed;
// one that printed nothing answers with the error.
TEST(ToolRun, TimeLimitKeepsWhatWasPrinted) {
  SimTablet sim;
  ASSERT_TRUE(sim.ok()) << sim.error;
  ASSERT_TRUE(tablet::connect(sim.addr, sim.password));
  auto ctx = Context::background().withTimeout(2s);
  auto r = tools::runTool(ctx, "echo '== Tablet'; echo model; sleep 20; echo never");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "== Tablet\nmodel\n");
  auto silent = tools::runTool(Context::background().withTimeout(1s), "sleep 20");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text, "The tablet took too long to respond.");
}

}  // namespace
}  // namespace iw::test
