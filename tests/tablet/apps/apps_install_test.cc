// Installing, listing and removing apps on the simulated tablet: new and
// replaced apps, the version marker, long and nested names, damaged zips,
// and a link lost in the middle of the stream or during the swap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/install.h"
#include "apps/installed.h"
#include "program_fixture.h"
#include "tablet/tablet.h"
#include "zip_maker.h"

namespace iw::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::makeZip;
using test::slurp;
using test::ZipItem;

// Runs install, list and remove in the test's own process against a simulated tablet whose home is
// a local folder, so the tests check the files left there as well as the returned status.
// prepare() gives each test an empty apps folder and a login to this tablet. The two lost-link
// tests put a script in front of tar or mv that creates a signal file when it is reached. A second
// thread waits for that file and drops the link while installZip blocks, so the old signal must be
// removed before the thread starts and the thread joined before the results are judged.
class AppsOnTablet : public test::SharedSimTest {
 protected:
  void prepare() override {
    sim_->ctl("reset");
    fs::remove(fs::path(sim_->state) / "bin/tar");
    fs::remove(fs::path(sim_->state) / "bin/mv");
    std::error_code ec;
    fs::remove_all(appDir(), ec);
    fs::create_directories(appDir());
    // The login is global to the process and may still point at another test's tablet;
    // reconnecting only on a different address saves a handshake.
    if (tablet::currentLogin().addr != sim_->addr) {
      ASSERT_TRUE(tablet::connect(sim_->addr, sim_->password));
    }
  }
  static fs::path appDir() { return fs::path(sim_->home) / "xovi/exthome/appload"; }
  // Paths are relative to dir and folders end in "/", so "a/" and a file "a" differ. A missing dir
  // gives an empty set, not an exception.
  static std::set<std::string> filesUnder(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         ++it) {
      auto rel = fs::relative(it->path(), dir).string();
      if (rel == ".iw-staging") continue;  // the staging folder itself stays; anything in it is listed
      out.insert(rel + (it->is_directory() ? "/" : ""));
    }
    return out;
  }
  /// A stand-in for a tablet command (in the tablet's own bin folder, first on its PATH).
  static void standIn(const std::string& name, const std::string& script) {
    auto p = fs::path(sim_->state) / "bin" / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it becomes executable.
    std::ofstream(p) << "#!/bin/sh\n" << script;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
};

std::string kManifest = R"({"name":"Demo","application":"run.sh"})";

TEST_F(AppsOnTablet, NewThenReplaced) {
  // 7 + 120 + 4 = 131 characters. The last part alone has 124, so neither the 100-byte name field
  // of a tar header nor a split at the slash can hold it.
  std::string longName = "assets/" + std::string(120, 'n') + ".qml";
  // Everything sits under one "Demo/" folder, which must not appear in the installed app. The
  // zip's own marker must lose to the version passed to installZip.
  auto v1 = makeZip({{"Demo/external.manifest.json", kManifest},
                     {"Demo/run.sh", "#!/bin/sh\necho one\n"},
                     {"Demo/a/b/c.qml", "Item {}"},
                     {"Demo/" + longName, "long"},
                     {"Demo/old-only.txt", "old"},
                     {"Demo/.inkwren-version", "from the zip\n"}});
  ASSERT_TRUE(installZip(Context::background(), "demo", "1.0", v1));
  auto app = appDir() / "demo";
  EXPECT_EQ(filesUnder(app),
            (std::set<std::string>{".inkwren-version", "a/", "a/b/", "a/b/c.qml", "assets/", longName,
                                   "external.manifest.json", "old-only.txt", "run.sh"}));
  EXPECT_EQ(slurp(app / ".inkwren-version"), "1.0\n");
  EXPECT_EQ(slurp(app / longName), "long");
  struct stat st {};
  ASSERT_EQ(::stat((app / "a/b/c.qml").c_str(), &st), 0);
  // The zip gives no Unix modes, so 0755 is set by the install; the marker gets 0644 instead.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((app / ".inkwren-version").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // No wrapping folder this time, and far fewer files: old-only.txt and the nested folders must
  // go, since an update replaces the app and doesn't merge into it.
  auto v2 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho two\n"}});
  ASSERT_TRUE(installZip(Context::background(), "demo", "", v2));
  EXPECT_EQ(filesUnder(app), (std::set<std::string>{".inkwren-version", "external.manifest.json", "run.sh"}));
  // An empty version still writes a marker, holding just the line break.
  EXPECT_EQ(slurp(app / ".inkwren-version"), "\n");
  EXPECT_EQ(slurp(app / "run.sh"), "#!/bin/sh\necho two\n");
  EXPECT_EQ(filesUnder(appDir()), (std::set<std::string>{"demo/", "demo/.inkwren-version",
                                                         "demo/external.manifest.json", "demo/run.sh"}));
}

TEST_F(AppsOnTablet, RefusedOrDamagedZipsLeaveTheOldApp) {
  auto v1 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\n"}});
  ASSERT_TRUE(installZip(Context::background(), "demo", "1.0", v1));
  // The entry is stored, so its text can be changed in the zip's bytes; the length stays the same
  // and only the checksum stops matching. Being last, it is found bad after the good entries have
  // been read.
  auto crc = test::patchBytes(makeZip({{"external.manifest.json", kManifest},
                                       {"run.sh", "#!/bin/sh\n"},
                                       {"z-last.txt", "the quick brown fox", false, 0, true}}),
                              "quick brown", "quick_brown");
  auto x86 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", test::elfHead(62)}});
  // The last two cases use the good v1 zip, so only the id can be the reason for the refusal.
  struct Case {
    std::string id, zip, message;
  } cases[] = {
      {"demo", "not a zip at all, only text", "That file isn't a valid zip."},
      {"demo", x86,
       "The program in this zip was built for a different kind of device, not a Paper Pro tablet."},
      {"demo", crc, "The app's zip file is damaged."},
      {"Demo", v1, "That app has an invalid name."},
      {"../demo", v1, "That app has an invalid name."},
  };
  for (const auto& c : cases) {
    auto st = installZip(Context::background(), c.id, "2.0", c.zip);
    ASSERT_FALSE(st) << c.message;
    EXPECT_TRUE(st.error().friendly);
    EXPECT_EQ(st.error().text, c.message);
    // Each attempt carries version 2.0, so a marker of 1.0 shows that the old app was not touched.
    EXPECT_EQ(slurp(appDir() / "demo/.inkwren-version"), "1.0\n") << c.message;
    EXPECT_FALSE(fs::exists(appDir() / "demo/z-last.txt"));
  }
}

TEST_F(AppsOnTablet, LinkLostMidStreamKeepsTheOldApp) {
  auto v1 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho one\n"}});
  ASSERT_TRUE(installZip(Context::background(), "demo", "1.0", v1));
  // The tablet's tar takes the first MiB, then waits: the link is cut there,
  // at an entry boundary, which tar alone would take for a whole archive.
  standIn("tar",
          "dd bs=1048576 count=1 iflag=fullblock 2>/dev/null | /bin/tar \"$@\"\n"
          "touch \"$SIM_STATE/paused\"; sleep 3; cat >/dev/null\n");
  fs::remove(fs::path(sim_->state) / "paused");
  std::string block(256 * 1024, 'x');
  std::vector<ZipItem> items{{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho two\n"}};
  for (int i = 0; i < 12; ++i) items.push_back({"big/" + std::to_string(i), block, false, 0, true});
  auto v2 = makeZip(items);
  // installZip blocks this thread until it ends, so the drop has to come from another one.
  std::thread cut([&] {
    if (test::waitFor([&] { return fs::exists(fs::path(sim_->state) / "paused"); }, 20s)) sim_->ctl("drop");
  });
  auto st = installZip(Context::background(), "demo", "2.0", v2);
  cut.join();
  EXPECT_FALSE(st);
  // Once the tablet's side has finished, the old app is there as it was.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(slurp(appDir() / "demo/.inkwren-version"), "1.0\n");
  EXPECT_EQ(slurp(appDir() / "demo/run.sh"), "#!/bin/sh\necho one\n");
  // The listing goes over the link, which the test has cut, so a new login comes first.
  ASSERT_TRUE(tablet::connect(sim_->addr, sim_->password));
  auto apps = installedApps(Context::background());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].version, "1.0");
}

TEST_F(AppsOnTablet, LinkLostDuringTheSwapLeavesOneWholeCopy) {
  auto v1 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho one\n"}});
  ASSERT_TRUE(installZip(Context::background(), "demo", "1.0", v1));
  // mv pauses before it runs; the link is cut while the swap waits.
  standIn("mv", "touch \"$SIM_STATE/swapping\"; sleep 6; exec /bin/mv \"$@\"\n");
  // A signal left from before would make the thread cut the link at once, ahead of the swap.
  fs::remove(fs::path(sim_->state) / "swapping");
  auto v2 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho two\n"}});
  std::thread cut([&] {
    if (test::waitFor([&] { return fs::exists(fs::path(sim_->state) / "swapping"); }, 20s)) sim_->ctl("drop");
  });
  auto st = installZip(Context::background(), "demo", "2.0", v2);
  cut.join();
  EXPECT_FALSE(st);  // the answer was lost with the link
  // The swap runs on in the tablet without the link, so the new version appears although
  // installZip reported failure. The wait must outlast the 6 s pause in mv.
  EXPECT_TRUE(test::waitFor([&] { return slurp(appDir() / "demo/.inkwren-version") == "2.0\n"; }, 15s));
  // Checked apart from the marker, because the old copy may be cleared away a little after the new
  // one is in place.
  EXPECT_TRUE(test::waitFor(
      [&] {
        return filesUnder(appDir()) == std::set<std::string>{"demo/", "demo/.inkwren-version",
                                                             "demo/external.manifest.json", "demo/run.sh"};
      },
      15s))
      << "left: " << [&] {
           std::string s;
           for (const auto& f : filesUnder(appDir())) s += f + " ";
           return s;
         }();
}

TEST_F(AppsOnTablet, ListedStateAndRemoval) {
  auto dir = appDir();
  // An empty argument means that the file is not written at all, not that it is written empty.
  auto mk = [&](const std::string& name, const std::string& version, const std::string& ext,
                const std::string& man) {
    fs::create_directories(dir / name);
    if (!version.empty()) std::ofstream(dir / name / ".inkwren-version") << version;
    if (!ext.empty()) std::ofstream(dir / name / "external.manifest.json") << ext;
    if (!man.empty()) std::ofstream(dir / name / "manifest.json") << man;
  };
  mk("My Tool", " 1.2\n", "", R"({"name": "Tool",
"x": 1})");
  // manifest.json is read first, as AppLoad reads it.
  mk("both", "", R"({"application":"x"})", R"({"name":"From manifest"})");
  // With two "name" keys the later one in the text wins, even though it is nested: "Second" is
  // expected below.
  mk("twice", "3\n", R"({"name":"First","inner":{"name":"Second"}})", "");
  mk("plain", "", "", "");
  // This folder and the next two have names that the listing leaves out: a leading dash, 101
  // characters, a leading dot.
  mk("-dash", "1", "", "");
  mk(std::string(101, 'a'), "1", "", "");
  mk(".hidden", "1", "", "");
  std::ofstream(dir / "file-not-folder") << "x";

  auto apps = installedApps(Context::background());
  ASSERT_TRUE(apps) << apps.error().text;
  std::vector<std::string> got;
  for (const auto& a : *apps) got.push_back(a.id + "|" + a.version + "|" + a.name);
  // The order is by bytes, so the capital in "My Tool" puts it before "both". The blanks and line
  // break around 1.2 are trimmed.
  EXPECT_EQ(got, (std::vector<std::string>{"My Tool|1.2|Tool", "both||From manifest", "plain||",
                                           "twice|3|Second"}));

  auto state = installed(Context::background());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("My Tool"), "1.2");
  // at() throws for a missing key, so this also shows that an app without a marker is in the map.
  EXPECT_EQ(state->at("plain"), "");
  EXPECT_FALSE(state->contains(".hidden"));

  ASSERT_TRUE(remove(Context::background(), "My Tool"));
  EXPECT_FALSE(fs::exists(dir / "My Tool"));
  // Removing an app that is already gone counts as success, so a repeated request does no harm.
  EXPECT_TRUE(remove(Context::background(), "not-there"));
  for (const std::string& bad :
       std::vector<std::string>{"", "-dash", std::string(101, 'a'), "it's", "../both", ".hidden"}) {
    auto st = remove(Context::background(), bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text, "That app has an invalid name.");
  }
  // Its name was refused above, so the folder must still be there.
  EXPECT_TRUE(fs::exists(dir / "-dash"));
  EXPECT_TRUE(fs::exists(dir / "both"));
}

}  // namespace
}  // namespace iw::apps
