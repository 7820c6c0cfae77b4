// Add-on updates and package repair through the program's routes, against
// the simulated tablet's Vellum: listing updates, the two update pipelines,
// removing blocking add-ons with what depends on them, and setting a patch
// file aside.
#include <gtest/gtest.h>

#include "care/steps.h"
#include "care/updates.h"
#include "program_fixture.h"

namespace iw::test {
namespace {

using nlohmann::json;

// Each test launches its own simulated tablet, changes it with sim->ctl and then goes through the
// program's routes. The helpers read the tablet's home directly, so a result is checked against
// its files as well as the route's answer.
class CareUpkeep : public CareTest {
 protected:
  bool exists(const std::string& rel) const { return std::filesystem::exists(sim->home + "/" + rel); }
  std::string installed() const { return slurp(sim->home + "/.vellum/lib/apk/db/installed"); }
  bool isInstalled(const std::string& name) const {
    // The added leading newline lets the first record match too, and the closing one demands a
    // whole line: "foo" matches "P:foo" but not "P:foobar".
    return ("\n" + installed()).find("\nP:" + name + "\n") != std::string::npos;
  }
};

// The tablet's software series, as the repository lists the releases for it.
std::string series(const SimTablet& sim) {
  std::string v = slurp(sim.home + "/.vellum/state/osver");
  auto second = v.find('.', v.find('.') + 1);
  return v.substr(0, second);
}

TEST_F(CareUpkeep, ListsUpdatesThenUpdatesAppLoadAndRestartsIt) {
  launch({"IW_SETTLE=0", "IW_WATCH=2"});
  ASSERT_EQ(sim->ctl("addon", "foo", "so"), 0);
  ASSERT_EQ(sim->ctl("release", "appload", "0.5.2-r1", series(*sim)), 0);
  ASSERT_EQ(sim->ctl("release", "foo", "1.1.0-r1", series(*sim)), 0);
  // AppLoad has to be on before the core update, because the update restarts it only then; the
  // next test shows the outcome when it is off.
  ASSERT_EQ(sim->ctl("screen", "xovi"), 0);

  auto u = program->call("/api/updates");
  ASSERT_EQ(u.value("ok", false), true) << u.dump();
  EXPECT_EQ(u["online"], true);
  EXPECT_EQ(u["updates"], json::parse(R"([{"name":"appload","from":"0.5.0-r1","to":"0.5.2-r1","core":true},
                                           {"name":"foo","from":"1.0.0-r1","to":"1.1.0-r1","core":false}])"))
      << u.dump();

  auto s = program->stream("/api/update-core");
  ASSERT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_TRUE(s.has("STEP|1|ok|Updating AppLoad")) << s.text();
  EXPECT_TRUE(s.has("LOG|AppLoad is running.")) << s.text();  // restarted, as it was on
  EXPECT_TRUE(appLoadRunning());

  u = program->call("/api/updates");
  // The size is asserted first because indexing an empty array through a non-const json adds a
  // null element instead of failing.
  ASSERT_EQ(u["updates"].size(), 1u) << u.dump();
  EXPECT_EQ(u["updates"][0]["name"], "foo");
  EXPECT_EQ(u["updates"][0]["from"], "1.0.0-r1");  // only AppLoad's own packages were upgraded

  s = program->stream("/api/update-all");
  ASSERT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_EQ(program->call("/api/updates")["updates"], json::array());
}

// Missing Vellum is answered with ok true, online false and an empty list, not with an error. Once
// Vellum is there without AppLoad's packages, the core update still runs through to its restart
// step and ends in DONE.
TEST_F(CareUpkeep, WithoutVellumNothingIsListedAndTheCoreUpdateOnlyRestarts) {
  launch({}, /*withAppLoad=*/false);
  auto u = program->call("/api/updates");
  EXPECT_EQ(u, json::parse(R"({"ok":true,"online":false,"updates":[]})"));

  ASSERT_EQ(sim->ctl("vellum"), 0);  // Vellum, but none of AppLoad's packages
  auto s = program->stream("/api/update-core");
  ASSERT_EQ(s.lines.back(), "DONE") << s.text();
  EXPECT_TRUE(s.has("LOG|Nothing to update.")) << s.text();
  EXPECT_TRUE(s.has("STEP|2|run|" + care::restartStep().label)) << s.text();
  EXPECT_TRUE(s.has("LOG|AppLoad is off right now; the update is used the next time it starts.")) << s.text();
}

TEST_F(CareUpkeep, AnAddOnWithoutAReleaseBlocksTheUpdateThenIsRemovedWithItsDependants) {
  launch({});
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd"), 0);
  ASSERT_EQ(sim->ctl("addon", "bar", "so", "needs=foo"), 0);
  ASSERT_EQ(sim->ctl("addon", "keep", "so", "os=*"), 0);
  // The software changes only after the add-ons are installed, so they are already in place when
  // their releases run out.
  ASSERT_EQ(sim->ctl("software", "3.23.0.10"), 0);  // AppLoad and keep have releases for it, foo and bar not

  auto s = program->stream("/api/update-all");
  // Either order of the two names is accepted, but keep must not be among them, since it has a
  // release for this software.
  EXPECT_TRUE(s.has("BLOCKED|foo,bar") || s.has("BLOCKED|bar,foo")) << s.text();
  EXPECT_EQ(s.lines.back(),
            "STEP|1|fail|Some add-ons don't have a version for this tablet software yet, so AppLoad can't be "
            "updated.");

  // Only foo is named; bar goes with it because it was added with needs=foo, and the answer lists
  // both.
  auto r = program->call("/api/remove-pkgs", {{"names", {"foo"}}});
  EXPECT_EQ(r, json::parse(R"({"ok":true,"removed":["bar","foo"]})")) << r.dump();
  EXPECT_FALSE(isInstalled("foo"));
  EXPECT_FALSE(isInstalled("bar"));
  EXPECT_TRUE(isInstalled("keep"));
  EXPECT_FALSE(exists("xovi/exthome/qt-resource-rebuilder/foo.qmd"));
  EXPECT_FALSE(exists("xovi/extensions.d/bar.so"));

  // The same route that was blocked above now finishes, which shows that foo and bar were all that
  // held it up.
  s = program->stream("/api/update-all");
  EXPECT_EQ(s.lines.back(), "DONE") << s.text();
}

TEST_F(CareUpkeep, RemovalRefusalsAndACorePackagePulledAlong) {
  launch({});
  ASSERT_EQ(sim->ctl("addon", "foo", "so"), 0);
  // The package database is kept as text and compared after the refusals, so even a partial
  // removal would show. That matters for the request naming foo with appload: foo alone could be
  // removed, yet the whole request is turned down.
  const std::string before = installed();
  const std::pair<json, std::string> refused[] = {
      {json::object(), "No add-ons were chosen."},
      {{{"names", json::array()}}, "No add-ons were chosen."},
      {{{"names", {"foo", "appload"}}}, "appload is part of AppLoad and can't be removed here."},
      {{{"names", {"Foo"}}}, "That add-on has an invalid name, so nothing was removed."},
      {{{"names", {"foo bar"}}}, "That add-on has an invalid name, so nothing was removed."},
  };
  for (const auto& [body, msg] : refused) {
    EXPECT_EQ(program->call("/api/remove-pkgs", body), (json{{"ok", false}, {"error", msg}})) << body.dump();
  }
  EXPECT_EQ(installed(), before);

  // This name is well formed and not part of AppLoad, so it passes the checks above and fails in
  // the removal itself. Only the start of the message is compared.
  auto r = program->call("/api/remove-pkgs", {{"names", {"nosuch"}}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(r.value("error", "").starts_with("The add-ons couldn't be removed. ")) << r.dump();

  // An AppLoad release that needs the add-on: removing it takes AppLoad along.
  ASSERT_EQ(sim->ctl("release", "appload", "0.5.2-r1", series(*sim),
                     "xovi,xovi-extensions,qt-resource-rebuilder,foo"),
            0);
  // The upgrade runs on the tablet itself, to install the appload release that depends on foo.
  // Input comes from /dev/null so that no prompt can wait for an answer.
  ASSERT_EQ(sim->ssh("PATH=$PATH:/home/root/.vellum/bin vellum update >/dev/null && "
                     "PATH=$PATH:/home/root/.vellum/bin vellum upgrade -y appload </dev/null"),
            0);
  // Here ok is false although the packages are gone, unlike the refusals above, which changed
  // nothing.
  r = program->call("/api/remove-pkgs", {{"names", {"foo"}}});
  EXPECT_EQ(
      r, (json{{"ok", false},
               {"error",
                "Removing these also removed appload, which AppLoad needs. Press Repair to reinstall it."}}))
      << r.dump();
  EXPECT_FALSE(isInstalled("appload"));
}

TEST_F(CareUpkeep, TurnsAPatchFileOff) {
  launch({});
  ASSERT_EQ(sim->ctl("addon", "foo", "qmd"), 0);
  // The content is read before the call and must not be empty, or the later comparison with the
  // moved file would prove little.
  const std::string content = slurp(sim->home + "/xovi/exthome/qt-resource-rebuilder/foo.qmd");
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(program->call("/api/qmd-off", {{"name", "foo.qmd"}}), json::parse(R"({"ok":true})"));
  EXPECT_FALSE(exists("xovi/exthome/qt-resource-rebuilder/foo.qmd"));
  EXPECT_EQ(slurp(sim->home + "/xovi/inkwren-turned-off/foo.qmd"), content);

  // The file has already left its folder, so a second call fails with a different message from the
  // one for an invalid name.
  EXPECT_EQ(program->call("/api/qmd-off", {{"name", "foo.qmd"}}),
            (json{{"ok", false}, {"error", "Couldn't turn off foo.qmd."}}));
  // The first name has the wrong ending; the other two end in .qmd but contain a path, which could
  // lead outside the patch folder.
  for (const char* bad : {"foo.so", "../xovi.so.qmd", "sub/foo.qmd"})
    EXPECT_EQ(program->call("/api/qmd-off", {{"name", bad}}),
              (json{{"ok", false}, {"error", "That file name isn't valid."}}))
        << bad;
}

}  // namespace
}  // namespace iw::test
