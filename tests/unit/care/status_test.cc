// The status record derived from the status script's output.
#include "care/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/embedded.h"

namespace iw::care {
namespace {

// A tablet with AppLoad working and nothing to repair; cases add lines to it.
const std::string healthy =
    "machine=Ferrari\narch=aarch64\nos=3.21.0.2\nappload=1\nvellum=1\napppkg=1\n"
    "vos=3.21.0.2\nmissing=\nrunning=1\nbuilt=3.21.0.2\nhashtab=1\ndisk=3.2G\nsvc=2\n";

// The first version comes from the vos line of a case, the second from the os line, so both must
// match the values used in the table below.
const std::string changed = "The tablet's software changed from 3.20.0 to 3.21.0.2.";
const std::string restore = "Files the last tablet update removed need restoring.";
const std::string missing = "Some of AppLoad's files are missing.";
const std::string prepare = "The tablet's interface needs preparing for software 3.21.0.2.";
const std::string held = "A check of your add-ons didn't finish.";

TEST(Status, ProblemsAndKeepFromScriptOutput) {
  struct Case {
    const char* name;
    std::string extra;  // appended to the healthy output; later keys win
    // Compared as a whole list, so order counts: a software change or a needed restore first, then
    // missing files, preparing, and the unfinished check last.
    std::vector<std::string> problems;
    std::string keep;
  };
  // A keep hides the change only if keepos equals os and its age is within the limit: 7200 seconds
  // still hides it, 46800 does not. A stale keep is still reported in the keep field, while one
  // for another version is left empty. Preparing is named only when no change, restore or missing
  // files come before it; the unfinished check is added beside any of them.
  const Case cases[] = {
      {"healthy", "", {}, ""},
      {"software changed", "vos=3.20.0\n", {changed}, ""},
      {"software changed without vellum is not seen", "vos=3.20.0\nvellum=\n", {}, ""},
      {"fresh keep hides the change", "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=7200\n", {}, "3.21.0.2"},
      {"fresh keep hides the change, reenable shows",
       "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=7200\nreenable=1\n",
       {restore},
       "3.21.0.2"},
      {"stale keep no longer hides", "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=46800\n", {changed}, "3.21.0.2"},
      {"keep without time is never fresh",
       "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=1797303196\n",
       {changed},
       "3.21.0.2"},
      {"negative keep age is not fresh", "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=-5\n", {changed}, "3.21.0.2"},
      {"unreadable keep age counts as 0", "vos=3.20.0\nkeepos=3.21.0.2\nkeepage=soon\n", {}, "3.21.0.2"},
      {"keep for another version", "vos=3.20.0\nkeepos=3.20.0\nkeepage=10\n", {changed}, ""},
      {"changed wins over reenable", "vos=3.20.0\nreenable=1\n", {changed}, ""},
      {"reenable", "reenable=1\n", {restore}, ""},
      {"flag needs exactly 1", "reenable=yes\nheld=true\n", {}, ""},
      {"missing files", "missing=stock start\n", {missing}, ""},
      {"missing with change", "missing=stock\nvos=3.20.0\n", {changed, missing}, ""},
      {"no hash table", "hashtab=\n", {prepare}, ""},
      {"no hash table though built matches", "hashtab=\nbuilt=3.21.0.2\n", {prepare}, ""},
      {"built for other software", "built=3.20.0\n", {prepare}, ""},
      {"empty built with hash table needs nothing", "built=\n", {}, ""},
      {"no preparing beside earlier problems", "hashtab=\nmissing=stock\n", {missing}, ""},
      {"no preparing without a version", "hashtab=\nos=\n", {}, ""},
      {"held alone", "held=1\n", {held}, ""},
      {"held with preparing", "held=1\nhashtab=\n", {prepare, held}, ""},
      {"held with restore and missing",
       "held=1\nreenable=1\nmissing=xovi.so\n",
       {restore, missing, held},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Appending works because a later line replaces an earlier one with the same key. With
    // "vos=3.20.0" added, the healthy vos is overridden, no longer equals os, and the change is
    // reported.
    auto s = deriveStatus(healthy + c.extra);
    EXPECT_TRUE(s.appload);
    EXPECT_EQ(s.problems, c.problems);
    // Even an unfinished check on its own makes the record ask for repair.
    EXPECT_EQ(s.needsRepair, !c.problems.empty());
    EXPECT_EQ(s.keep, c.keep);
  }
}

TEST(Status, WithoutAppLoadNoProblemsWhateverTheKeysSay) {
  // Neither appload=0 nor apppkg=yes is exactly 1, so AppLoad counts as absent. That silences
  // every problem and also empties keep, although keepos matches os and is only 5 seconds old;
  // vellum is still read.
  auto s = deriveStatus(
      "os=3.21.0.2\nvellum=1\nvos=3.20.0\nreenable=1\nmissing=xovi.so start\nheld=1\n"
      "keepos=3.21.0.2\nkeepage=5\nappload=0\napppkg=yes\n");
  EXPECT_FALSE(s.appload);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_FALSE(s.needsRepair);
  EXPECT_EQ(s.keep, "");
  EXPECT_TRUE(s.vellum);
}

TEST(Status, PackageAloneCountsAsInstalled) {
  // The empty appload value overrides the healthy one, leaving the package flag to decide. The
  // lost library then shows up as missing files and not as AppLoad being absent.
  auto s = deriveStatus(healthy + "appload=\napppkg=1\nmissing=extensions.d/appload.so\n");
  EXPECT_TRUE(s.appload);
  EXPECT_EQ(s.problems, std::vector<std::string>{missing});
}

TEST(Status, PlainFieldsAndParsingRules) {
  // The carriage return and spaces around a value are dropped. The line without an equals sign and
  // the one with an empty key must not disturb the fields around them.
  auto s = deriveStatus(
      "machine= Chiappa \r\narch=aarch64\nos=3.22.0.5\nrunning=1\ncrashed=1\ndisk=812M\n"
      "svc=0\nnoise without equals\n=orphan\nos=3.22.0.6\ncrashed=0\narch=aarch64 \n");
  EXPECT_EQ(s.machine, "Chiappa");
  EXPECT_EQ(s.os, "3.22.0.6");  // a later line replaces an earlier one
  EXPECT_TRUE(s.supported);     // surrounding white space removed
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.crashed);
  EXPECT_EQ(s.disk, "812M");
  // Kept as text, so a count of zero stays "0" and differs from a missing key, which gives an
  // empty string.
  EXPECT_EQ(s.services, "0");

  // The match is on the whole value and minds case; trimming affects only the ends, so "aarch64
  // extra" still fails.
  for (const char* arch : {"aarch64x", "x86_64", "", "AARCH64", "aarch64 extra"}) {
    EXPECT_FALSE(deriveStatus(std::string("arch=") + arch + "\n").supported) << arch;
  }
  // The split is at the first equals sign, so the value may contain more of them. Values are
  // trimmed, keys are not.
  auto kv = parseKeyValues("a=b=c\n k=v\n");
  EXPECT_EQ(kv["a"], "b=c");
  EXPECT_EQ(kv.count("k"), 0u);  // the key is taken as it stands
  EXPECT_EQ(kv[" k"], "v");
}

TEST(Status, JsonKeysInOrderWithTextServicesAndArrayProblems) {
  auto j = toJson(deriveStatus("arch=aarch64\nsvc=4\n"));
  // Comparing the dumped text pins the key order, the quotes around the services count and an
  // empty array for no problems. Keys absent from the output come out as false or as empty
  // strings.
  EXPECT_EQ(j.dump(), R"({"machine":"","os":"","supported":true,"appload":false,"running":false,)"
                      R"("vellum":false,"needsRepair":false,"problems":[],"crashed":false,"keep":"",)"
                      R"("disk":"","services":"4"})");
}

TEST(Status, ScriptCarriesOsvAndTheCoreFileList) {
  auto script = statusScript();
  EXPECT_NE(script.find("osv()"), std::string::npos);
  EXPECT_NE(script.find("missing_core_files()"), std::string::npos);
  std::string list;
  // Joined with single spaces to match the shell fragment's assignment exactly, so a file added,
  // removed or moved in just one of the two lists fails here.
  for (auto f : coreFiles) list += (list.empty() ? "" : " ") + std::string(f);
  auto fragment = embeddedFile("fragments/corefiles.sh");
  // The next line dereferences the fragment, so the test has to stop if it wasn't found.
  ASSERT_TRUE(fragment);
  EXPECT_NE(fragment->find("core_files=\"" + list + "\""), std::string::npos);
}

}  // namespace
}  // namespace iw::care
