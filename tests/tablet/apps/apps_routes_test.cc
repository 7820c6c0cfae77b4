// The apps routes through the real program and the simulated tablet: the
// catalog with its installed state, installing from it (digests, downloads,
// entries gone), uploads of good and hostile zips, the list and removal.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/hex.h"
#include "local_web.h"
#include "program_fixture.h"
#include "zip_maker.h"

namespace iw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the program over HTTP as its page would and checks both the JSON answer and the files in
// the simulated tablet's home. A test that needs a catalog serves it and its zips from local web
// servers, registers their handlers, and then starts a program with that catalog's address.
// Uploads go as multipart forms through upload(), other requests through the program's own call().
// The tablet is shared, so prepare() empties the apps folder for each test, while every test
// starts and connects a program of its own.
std::string sha256(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::string kManifest = R"({"name":"Demo","application":"run.sh"})";

class AppsRoutes : public SharedSimTest {
 protected:
  // No login is made here: the connection belongs to each test's program, which start() or the
  // test itself connects.
  void prepare() override {
    sim_->ctl("reset");
    std::error_code ec;
    fs::remove_all(appDir(), ec);
    fs::create_directories(appDir());
  }
  static fs::path appDir() { return fs::path(sim_->home) / "xovi/exthome/appload"; }
  /// Every hidden name in the apps folder and in its staging folder, blank-separated.
  static std::string leftovers() {
    std::string out;
    std::error_code ec;
    for (const auto& dir : {appDir(), appDir() / ".iw-staging"})
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto name = e.path().filename().string();
        // The staging folder itself may stay after an install, so it doesn't count as a leftover.
        if (name[0] == '.' && name != ".iw-staging") out += name + " ";
      }
    return out;
  }

  /// The program with this catalog source, connected to the tablet.
  std::unique_ptr<Program> start(const std::string& catalog) {
    auto p = std::make_unique<Program>(std::map<std::string, std::string>{
        {"INKWREN_SYSROOT", sim_->sysroot}, {"INKWREN_CATALOG", catalog}, {"DISPLAY", ""}});
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(p->ok()) << p->error;
    EXPECT_TRUE(p->connect(*sim_)) << p->log();
    return p;
  }

  /// Uploads `bytes` as the form field `field` named `name`.
  static json upload(Program& p, const std::string& name, const std::string& bytes,
                     const std::string& field = "file") {
    httplib::Client c("127.0.0.1", p.port());
    // The answer comes only when the install has ended, which for large zips takes far longer than
    // an ordinary request.
    c.set_read_timeout(120, 0);
    httplib::MultipartFormDataItems form{{field, bytes, name, "application/zip"}};
    auto r = c.Post("/api/install-file", httplib::Headers{{"X-Inkwren", p.token}}, form);
    // A failed request becomes a JSON object too, so the caller's comparison fails and prints the
    // reason.
    if (!r) return {{"transport error", httplib::to_string(r.error())}};
    // Without exceptions, a body that isn't JSON gives a discarded value, which fails the
    // comparison instead of ending the test.
    return json::parse(r->body, nullptr, false);
  }
};

TEST_F(AppsRoutes, CatalogInstallUpdateRemove) {
  LocalWeb web;
  auto v1 = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\necho v1\n"}});
  auto other = makeZip({{"manifest.json", R"({"name":"Other"})"}, {"main.qml", "Item {}"}});
  // The checks below use positions in this list, so the order matters. The demo digest is in
  // capitals to show that case is ignored; bad-digest carries the digest of other content; gone
  // points at a path with no handler, so the server answers 404; other has no digest at all.
  json catalog = {
      {"apps",
       {{{"id", "demo"},
         {"name", "Demo"},
         {"version", "1.0"},
         {"url", web.url("/demo.zip")},
         {"sha256", upper(sha256(v1))}},
        {{"id", "bad-digest"}, {"name", "Bad"}, {"url", web.url("/demo.zip")}, {"sha256", sha256("x")}},
        {{"id", "gone"}, {"name", "Gone"}, {"url", web.url("/missing.zip")}},
        {{"id", "other"}, {"name", "Other"}, {"url", web.url("/other.zip")}},
        {{"id", "Skipped"}, {"url", web.url("/demo.zip")}}}}};
  web.server().Get("/catalog.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(catalog.dump(), "application/json");
  });
  web.server().Get("/demo.zip", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(v1, "application/zip");
  });
  web.server().Get("/other.zip", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(other, "application/zip");
  });
  auto p = start(web.url("/catalog.json"));
  fs::create_directories(appDir() / "other");  // there before, without a marker

  auto apps = p->call("/api/apps");
  ASSERT_EQ(apps["ok"], true) << apps;
  // Five entries go in and four come out: the last one, with a capital in its id and no name, is
  // dropped.
  ASSERT_EQ(apps["apps"].size(), 4u);
  // The whole object is compared, so this also fixes that a missing description becomes an empty
  // string, that the digest is passed on as written, and that an app not installed has no
  // installedVersion.
  EXPECT_EQ(apps["apps"][0], (json{{"id", "demo"},
                                   {"name", "Demo"},
                                   {"description", ""},
                                   {"version", "1.0"},
                                   {"url", web.url("/demo.zip")},
                                   {"sha256", upper(sha256(v1))},
                                   {"installed", false}}));
  // Position 3 is "other", whose folder has no marker: it counts as installed, but with no version
  // to report.
  EXPECT_EQ(apps["apps"][3]["installed"], true);
  EXPECT_FALSE(apps["apps"][3].contains("installedVersion"));

  EXPECT_EQ(p->call("/api/install", {{"id", "demo"}}), (json{{"ok", true}}));
  EXPECT_EQ(slurp(appDir() / "demo/.inkwren-version"), "1.0\n");
  apps = p->call("/api/apps");
  EXPECT_EQ(apps["apps"][0]["installed"], true);
  EXPECT_EQ(apps["apps"][0]["installedVersion"], "1.0");

  struct Case {
    std::string id, error;
  } cases[] = {
      {"bad-digest", "The download of Bad didn't match what was expected, so it wasn't installed."},
      {"gone", "Couldn't download Gone. Check your computer's internet connection."},
      {"nowhere", "That app isn't in the list any more."},
      {"Skipped", "That app isn't in the list any more."},
  };
  for (const auto& c : cases) {
    // The key is "ID" here and "id" above; the route accepts both.
    EXPECT_EQ(p->call("/api/install", {{"ID", c.id}}), (json{{"ok", false}, {"error", c.error}})) << c.id;
    EXPECT_FALSE(fs::exists(appDir() / c.id));
  }

  // Demo's name comes from its installed manifest. The bare "other" folder is listed too, with a
  // blank name and version.
  auto installed = p->call("/api/installed");
  EXPECT_EQ(installed, (json{{"ok", true},
                             {"apps",
                              {{{"id", "demo"}, {"name", "Demo"}, {"version", "1.0"}},
                               {{"id", "other"}, {"name", ""}, {"version", ""}}}}}));
  EXPECT_EQ(p->call("/api/remove", {{"id", "demo"}}), (json{{"ok", true}}));
  // The second removal finds nothing and still succeeds.
  EXPECT_EQ(p->call("/api/remove", {{"id", "demo"}}), (json{{"ok", true}}));
  EXPECT_EQ(p->call("/api/remove", {{"id", "../x"}}),
            (json{{"ok", false}, {"error", "That app has an invalid name."}}));
  EXPECT_FALSE(fs::exists(appDir() / "demo"));
  EXPECT_EQ(p->call("/api/apps")["apps"][0]["installed"], false);
}

TEST_F(AppsRoutes, NoCatalogAnywhereGivesAnEmptyList) {
  auto p = start("");
  // Having no apps to offer is a success with an empty array, not an error.
  EXPECT_EQ(p->call("/api/apps"), (json{{"ok", true}, {"apps", json::array()}}));
}

TEST_F(AppsRoutes, UploadsGoodAndHostile) {
  auto p = start("");
  auto plain = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\n"}});
  auto withId = makeZip({{"external.manifest.json", R"({"application":"run.sh","id":"from.manifest"})"},
                         {"run.sh", "#!/bin/sh\n"}});
  // "Capital" is not a valid id, so it is passed over and the id is made from the file name
  // instead.
  auto capitalId = makeZip(
      {{"external.manifest.json", R"({"application":"run.sh","id":"Capital"})"}, {"run.sh", "#!/bin/sh\n"}});
  // An id in the manifest comes first, then the file name. "My Cool App (2).zip" loses its
  // extension, goes to lower case, and its runs of blanks and brackets become single dashes with
  // none at the end: my-cool-app-2. From the Windows path only the part after the last backslash
  // counts, and only the last extension goes, leaving archive.tar.
  struct Good {
    std::string file;
    std::string zip, id;
  } good[] = {
      {"My Cool App (2).zip", plain, "my-cool-app-2"},
      {"C:\\Users\\me\\archive.tar.zip", plain, "archive.tar"},
      {"whatever.zip", withId, "from.manifest"},
      {"Named Here.zip", capitalId, "named-here"},
  };
  for (const auto& g : good) {
    EXPECT_EQ(upload(*p, g.file, g.zip), (json{{"ok", true}, {"id", g.id}})) << g.file;
    // An uploaded app has no catalog version, so its marker says "local".
    EXPECT_EQ(slurp(appDir() / g.id / ".inkwren-version"), "local\n");
  }

  auto bomb = makeZip({{"external.manifest.json", kManifest},
                       {"run.sh", "#!/bin/sh\n"},
                       {"zeros", "", false, 0, false, std::uint64_t{64} << 20}});
  auto crcLast = patchBytes(makeZip({{"external.manifest.json", kManifest},
                                     {"run.sh", "#!/bin/sh\n"},
                                     {"z.txt", "the quick brown fox", false, 0, true}}),
                            "quick brown", "quick_brown");
  // Four names that try to leave the app's folder: a parent step, an absolute path, a parent step
  // hidden behind a folder, and one with a backslash. The last entry has the Unix mode of a
  // symbolic link, whose content is its target.
  auto slip = makeZip({{"external.manifest.json", kManifest},
                       {"run.sh", "#!/bin/sh\n"},
                       {"../x", "x"},
                       {"/abs", "x"},
                       {"a/../../b", "x"},
                       {"..\\win", "x"},
                       {"link", "/etc/passwd", false, 0120777}});
  // The truncated zip loses 30 bytes, more than the 22 of the end record that a reader looks for
  // first. The damaged entry comes last, so the error shows up only after the others were read. In
  // the last two cases the zip is good and only the file name or the form field is wrong.
  struct Bad {
    std::string what, file, zip, field, error;
  } bad[] = {
      {"not a zip", "x.zip", "plain text", "file", "That file isn't a valid zip."},
      {"truncated", "x.zip", plain.substr(0, plain.size() - 30), "file", "That file isn't a valid zip."},
      {"no manifest", "x.zip", makeZip({{"a.txt", "a"}}), "file",
       "That zip doesn't look like an AppLoad app (no manifest file inside)."},
      {"x86-64", "x.zip", makeZip({{"external.manifest.json", kManifest}, {"run.sh", elfHead(62)}}), "file",
       "The program in this zip was built for a different kind of device, not a Paper Pro tablet."},
      {"Mac", "x.zip", makeZip({{"external.manifest.json", kManifest}, {"run.sh", "\xcf\xfa\xed\xfe...."}}),
       "file", "The program in this zip was built for a Mac or Windows computer, not a Paper Pro tablet."},
      {"Windows", "x.zip", makeZip({{"external.manifest.json", kManifest}, {"run.sh", "MZ......"}}), "file",
       "The program in this zip was built for a Mac or Windows computer, not a Paper Pro tablet."},
      {"crc error in the last entry", "x.zip", crcLast, "file", "The app's zip file is damaged."},
      {"name that is only an extension", ".zip", plain, "file", "That app has an invalid name."},
      {"another field", "x.zip", plain, "upload", "Couldn't read that file."},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(upload(*p, b.file, b.zip, b.field), (json{{"ok", false}, {"error", b.error}})) << b.what;
    EXPECT_FALSE(fs::exists(appDir() / "x")) << b.what;
    // Polled for up to 20 s, since the tablet may still be clearing up after the answer has been
    // sent.
    EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 20s)) << b.what << ": " << leftovers();
  }
  // A JSON body in place of a form gets the same answer as a form without the "file" field.
  EXPECT_EQ(p->call("/api/install-file", {{"file", "x"}}),
            (json{{"ok", false}, {"error", "Couldn't read that file."}}));

  // Hostile names are left out; a link arrives as a plain file.
  EXPECT_EQ(upload(*p, "slip.zip", slip), (json{{"ok", true}, {"id", "slip"}}));
  EXPECT_EQ(slurp(appDir() / "slip/link"), "/etc/passwd");
  EXPECT_FALSE(fs::is_symlink(appDir() / "slip/link"));
  // These are the places where the names would land if they were followed: from slip/, both "../x"
  // and "a/../../b" end up beside the app, as x and b.
  for (const char* outside : {"x", "abs", "b", "win", "slip/win"})
    EXPECT_FALSE(fs::exists(appDir() / outside)) << outside;

  // 64 MiB of zeros from a zip of some 64 KiB arrives whole.
  EXPECT_EQ(upload(*p, "bomb.zip", bomb), (json{{"ok", true}, {"id", "bomb"}}));
  EXPECT_EQ(fs::file_size(appDir() / "bomb/zeros"), std::uint64_t{64} << 20);
}

// A download whose https address redirects to plain http is refused (no
// digest could vouch for it); one that stays on https is followed.
TEST_F(AppsRoutes, ARedirectFromHttpsToHttpIsRefused) {
  // mkdtemp writes the final name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/iw-cert-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // The certificate names the loopback IP address, because the client checks it against the host
  // in the URL. The key has no passphrase, so the server can load it unattended.
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  LocalWeb plain;
  LocalWeb secure(cert, key);
  auto zip = makeZip({{"external.manifest.json", kManifest}, {"run.sh", "#!/bin/sh\n"}});
  json catalog = {{"apps",
                   {{{"id", "down"}, {"name", "Down"}, {"url", secure.url("/down.zip", true)}},
                    {{"id", "up"}, {"name", "Up"}, {"url", secure.url("/up.zip", true)}}}}};
  secure.server().Get("/catalog.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(catalog.dump(), "application/json");
  });
  secure.server().Get("/down.zip", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(plain.url("/app.zip"));
  });
  secure.server().Get("/up.zip",
                      [&](const httplib::Request&, httplib::Response& r) { r.set_redirect("/app.zip"); });
  // Both servers offer the same good zip, so "down" would install if its redirect were followed,
  // and its failure comes from the refusal.
  for (auto* web : {&plain, &secure})
    web->server().Get("/app.zip", [&](const httplib::Request&, httplib::Response& r) {
      r.set_content(zip, "application/zip");
    });
  // Built here and not through start(), because the program must also be told to trust the
  // certificate made for this test.
  Program p({{"INKWREN_SYSROOT", sim_->sysroot},
             {"INKWREN_CATALOG", secure.url("/catalog.json", true)},
             {"SSL_CERT_FILE", cert},
             {"DISPLAY", ""}});
  ASSERT_TRUE(p.ok()) << p.error;
  ASSERT_TRUE(p.connect(*sim_)) << p.log();
  EXPECT_EQ(
      p.call("/api/install", {{"id", "down"}}),
      (json{{"ok", false}, {"error", "Couldn't download Down. Check your computer's internet connection."}}));
  EXPECT_FALSE(fs::exists(appDir() / "down"));
  // The user sees only a general download error; the log shows that the redirect was the reason
  // and not, for instance, the certificate.
  EXPECT_NE(p.log().find("refused a redirect from https to plain http"), std::string::npos) << p.log();
  // The counterpart: the certificate is accepted and a redirect that stays on https is followed.
  EXPECT_EQ(p.call("/api/install", {{"id", "up"}}), (json{{"ok", true}}));
  EXPECT_TRUE(fs::exists(appDir() / "up/run.sh"));
  fs::remove_all(dir);
}

// A zip of a few hundred KiB that unpacks to 1 GiB is refused before any
// byte reaches the tablet; with room enough it installs.
TEST_F(AppsRoutes, UnpackedSizeIsCheckedAgainstTheTabletsFreeSpace) {
  auto p = start("");
  auto bomb = makeZip({{"external.manifest.json", kManifest},
                       {"run.sh", "#!/bin/sh\n"},
                       {"a", "", false, 0, false, std::uint64_t{512} << 20},
                       {"b", "", false, 0, false, std::uint64_t{512} << 20}});
  // The upload itself would fit easily, so the refusal can only come from the unpacked size.
  EXPECT_LT(bomb.size(), 4u << 20);
  // The amount is in KiB: 200 * 1024 shows as 200 MB in the message. The 1074 MB needed are the
  // 1024 MiB of the two files and 50 more kept in reserve.
  ASSERT_EQ(sim_->ctl("space", std::to_string(200 * 1024)), 0);
  EXPECT_EQ(
      upload(*p, "bomb.zip", bomb),
      (json{{"ok", false},
            {"error",
             "The tablet doesn't have enough free space for this app (it needs about 1074 MB, the tablet "
             "has 200 MB free)."}}));
  EXPECT_FALSE(fs::exists(appDir() / "bomb"));
  // Checked at once, without waiting for a cleanup, since nothing may have been written.
  EXPECT_EQ(leftovers(), "");

  auto small = makeZip({{"external.manifest.json", kManifest},
                        {"run.sh", "#!/bin/sh\n"},
                        {"zeros", "", false, 0, false, std::uint64_t{100} << 20}});
  // 100 MiB of content and the reserve of 50 need about 150: 140 is refused although the files
  // alone would fit, and 160 below is enough.
  ASSERT_EQ(sim_->ctl("space", std::to_string(140 * 1024)), 0);
  EXPECT_EQ(upload(*p, "small.zip", small)["ok"], false);
  ASSERT_EQ(sim_->ctl("space", std::to_string(160 * 1024)), 0);
  EXPECT_EQ(upload(*p, "small.zip", small), (json{{"ok", true}, {"id", "small"}}));
  EXPECT_EQ(fs::file_size(appDir() / "small/zeros"), std::uint64_t{100} << 20);
}

// Staging sits one level down, where AppLoad's folder scan never finds it:
// an install held half-way, then finished, and one whose link is lost,
// never show a staging copy in AppLoad's menu, and the lost one leaves
// nothing behind. Leftovers of runs that died go with the next install.
TEST_F(AppsRoutes, StagingNeverShowsInAppLoadAndNothingIsLeftBehind) {
  auto p = start("");
  // The manifest comes first and 8 MiB of zeros last, so when tar is held after 1 MiB the staged
  // copy already has a manifest that a folder scan could pick up.
  auto app = [](const std::string& run) {
    return makeZip({{"external.manifest.json", kManifest},
                    {"run.sh", run},
                    {"z-big", "", false, 0, false, std::uint64_t{8} << 20}});
  };
  ASSERT_EQ(upload(*p, "demo.zip", app("#!/bin/sh\necho one\n")), (json{{"ok", true}, {"id", "demo"}}));
  // The app's manifest is the same in all its versions, so the menu must equal this one entry at
  // every step.
  const std::set<std::string> one{"demo|external||Demo"};
  EXPECT_EQ(sim_->apploadMenu(), one);

  // Leftovers of a run that died, under the staging folder and beside the apps.
  fs::create_directories(appDir() / ".iw-staging/other.999999999.tmp");
  std::ofstream(appDir() / ".iw-staging/other.999999999.tmp/external.manifest.json") << kManifest;
  fs::create_directories(appDir() / ".iw-old.tmp");
  std::ofstream(appDir() / ".iw-old.tmp/external.manifest.json") << kManifest;
  fs::create_directories(appDir() / ".iw-staging/gone.gone");

  // Counts at every depth, staging included. Before the first round there are three: demo's and
  // those of the two leftovers with a manifest. Two during the pause means that the leftovers are
  // gone and the new copy is there.
  auto manifests = [&] {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(appDir(), ec); it != fs::recursive_directory_iterator();
         ++it)
      n += it->path().filename() == "external.manifest.json";
    return n;
  };
  const auto paused = fs::path(sim_->state) / "paused";
  // The first round installs "two" to the end; the second loses the link while sending "three".
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "link lost" : "held, then finished");
    ASSERT_EQ(sim_->ctl("pause", "tar", "-xf", "1048576"), 0);
    // The upload doesn't return while tar is held, so it runs beside the checks.
    std::thread t([&] {
      (void)upload(*p, "demo.zip", app(cut ? "#!/bin/sh\necho three\n" : "#!/bin/sh\necho two\n"));
    });
    // The new copy's manifest has arrived in staging, the rest is held back.
    EXPECT_TRUE(eventually([&] { return fs::exists(paused) && manifests() == 2; }));
    EXPECT_EQ(sim_->apploadMenu(), one);
    if (cut) sim_->ctl("drop");
    // Removing the file lets the held tar go on. The drop comes before it, or the second install
    // could finish before the link is cut.
    fs::remove(paused);
    t.join();
    EXPECT_EQ(sim_->apploadMenu(), one);
    if (cut) {
      EXPECT_TRUE(p->connect(*sim_));
    }
  }
  // "two" shows that the held install was completed and that the cut one did not replace it.
  EXPECT_EQ(slurp(appDir() / "demo/run.sh"), "#!/bin/sh\necho two\n");
  EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 20s)) << leftovers();
}

}  // namespace
}  // namespace iw::test
