// The tablet tools against the simulated tablet: the menu layout tweak with
// its checked upload and backup, the background services, and the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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
  /// The names in extensions.d and the xovi folder other than the file and its backup.
  std::string leftovers() const {
    std::string out;
    for (const char* dir : {"extensions.d", ""})
      for (const auto& e : std::filesystem::directory_iterator(sim->home + "/xovi/" + dir)) {
        auto name = e.path().filename().string();
        if (name.find("appload.so") != std::string::npos && name != "appload.so" &&
            name != "appload.so.before-spacing-fix")
          out += name + " ";
      }
    return out;
  }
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
  EXPECT_EQ(leftovers(), "");

  // an upload damaged on its way leaves the file as it was, and no copy
  auto before = file("extensions.d/appload.so");
  ASSERT_EQ(sim->ctl("damage-upload"), 0);
  EXPECT_EQ(
      set(false, false),
      (json{{"ok", false}, {"error", "The file didn't arrive intact, so nothing was changed. Try again."}}));
  EXPECT_EQ(file("extensions.d/appload.so"), before);
  EXPECT_EQ(leftovers(), "");
  EXPECT_EQ(set(false, false), (json{{"ok", true}}));
  EXPECT_EQ(file("extensions.d/appload.so"), released);

  // no file at all: not available, and a change says why
  ASSERT_EQ(sim->ssh("rm /home/root/xovi/extensions.d/appload.so"), 0);
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", false}}));
  EXPECT_EQ(set(true, false)["error"],
            "Couldn't read AppLoad from the tablet. Check the cable and try again.");
}

// Two changes at once: while one is held on the tablet before its move, a
// second is refused and the file is the first one's. A change whose link is
// lost mid-upload leaves its partial copy nowhere, and a change made while
// that cut-off copy still waits on the tablet lands whole.
TEST_F(Tools, LayoutChangesOneAtATimeAndNeverPartial) {
  if (tools::releasedDigest().empty()) GTEST_SKIP() << "built without the AppLoad digest";
  launch({});
  ASSERT_EQ(sim->ctl("appload-so", "released"), 0);
  const std::string released = file("extensions.d/appload.so");
  const auto paused = std::filesystem::path(sim->state) / "paused";
  auto holds = [&](bool spacing, bool scroll) {
    auto now = file("extensions.d/appload.so");
    return now.size() == released.size() &&
           now.substr(tools::kGridOffset, tools::kGridLength) == *tools::gridText(spacing, scroll);
  };

  ASSERT_EQ(sim->ctl("pause", "mv", "appload.so.iw-new"), 0);
  json first;
  std::thread a([&] { first = set(true, false); });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(paused); }));
  EXPECT_EQ(set(false, true),
            (json{{"ok", false},
                  {"error",
                   "Another change to the menu layout is still being made. Wait for it to finish, then try "
                   "again."}}));
  std::filesystem::remove(paused);
  a.join();
  EXPECT_EQ(first, (json{{"ok", true}}));
  EXPECT_TRUE(holds(true, false));
  EXPECT_EQ(leftovers(), "");

  // Held after its first 160 KiB, then the link is cut.
  ASSERT_EQ(sim->ctl("pause", "dd", "appload.so.iw-new", "163840"), 0);
  json cut;
  std::thread b([&] { cut = set(false, false); });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(paused); }));
  sim->ctl("drop");
  b.join();
  EXPECT_EQ(cut["ok"], false);
  EXPECT_TRUE(holds(true, false));
  ASSERT_TRUE(program->connect(*sim));
  EXPECT_EQ(set(true, true), (json{{"ok", true}}));
  EXPECT_TRUE(holds(true, true));
  std::filesystem::remove(paused);  // the cut-off copy gets the rest of nothing
  EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 30s)) << leftovers();
  EXPECT_TRUE(holds(true, true));
  EXPECT_EQ(state(), (json{{"ok", true}, {"supported", true}, {"spacing", true}, {"scroll", true}}));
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
