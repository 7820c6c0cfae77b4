// The catalog: where it is read from, downloads with their limits (against
// a web server on 127.0.0.1), parsing and the entries kept.
#include "apps/catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "local_web.h"

namespace iw::apps {
namespace {

namespace fs = std::filesystem;

// Checks the catalog from choosing its location through download and parsing to the entries kept
// and the JSON written for an app. Catalog files live in a temporary folder that is removed with
// its object, and web answers come from a local server. Tests that load a catalog point the
// process-wide source setting at their own file through a guard, which must stay alive during the
// call. Downloads are called directly with a size limit and a context, so status, size, redirect,
// cancellation and certificate handling are each seen apart from parsing.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/iw-catalog-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
  fs::path path;
};

// Sets the catalog source for one test and puts the old one back.
struct Source {
  // The old value is saved in the initializer, before the body replaces it, so nested or repeated
  // guards unwind to the value each one found.
  explicit Source(std::string s) : old(settings().catalogSource) { settings().catalogSource = std::move(s); }
  ~Source() { settings().catalogSource = old; }
  std::string old;
};

// The order is the configured source, then catalog.json in the program's folder if it exists, then
// the built-in location, then nothing. An unknown program folder skips the second step.
TEST(CatalogLocation, FirstSourceThatApplies) {
  TempDir with, without;
  with.write("catalog.json", "{}");
  fs::create_directory(without.path / "folder");
  fs::create_directory(without.path / "folder" / "catalog.json");
  struct Case {
    std::string source;
    std::optional<std::string> exeDir;
    std::string builtin;
    std::optional<std::string> want;
  } cases[] = {
      {"https://x/c.json", with.path.string(), "b", "https://x/c.json"},
      {"", with.path.string(), "b", (with.path / "catalog.json").string()},
      // A folder named catalog.json exists, so it is taken (and fails to read).
      {"", (without.path / "folder").string(), "", (without.path / "folder" / "catalog.json").string()},
      {"", without.path.string(), "builtin.json", "builtin.json"},
      {"", std::nullopt, "builtin.json", "builtin.json"},
      {"", without.path.string(), "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogLocation(c.source, c.exeDir, c.builtin), c.want)
        << c.source << " " << c.exeDir.value_or("-");
}

// Keys match in any case at both levels and unknown keys such as "other" are skipped, but a known
// key with the wrong type fails the whole document, not just its entry.
TEST(ParseCatalog, KeysIgnoreCaseAndWrongTypesFail) {
  auto doc =
      parseCatalog(R"({"Apps":[{"ID":"a","Name":"A","URL":"http://h/a.zip","SHA256":"AB","Installed":true}],
                              "INSTALLER":{"Version":"1.2","Url":"https://h/i"},"other":[1,2]})");
  ASSERT_TRUE(doc) << doc.error().text;
  ASSERT_EQ(doc->apps.size(), 1u);
  EXPECT_EQ(doc->apps[0].id, "a");
  EXPECT_EQ(doc->apps[0].url, "http://h/a.zip");
  EXPECT_EQ(doc->apps[0].sha256, "AB");
  EXPECT_EQ(doc->installerVersion, "1.2");
  EXPECT_EQ(doc->installerUrl, "https://h/i");

  // The last text is a complete object followed by a stray character, so parsing has to reach the
  // end of the input.
  for (const char* bad : {"", "{", "[]", R"({"apps":{}})", R"({"apps":[1]})", R"({"apps":[{"id":5}]})",
                          R"({"apps":[{"installed":"yes"}]})", R"({"installer":"x"})", R"({"apps":[]} x)"})
    EXPECT_FALSE(parseCatalog(bad)) << bad;
  // A missing or null list is a valid catalog with no apps, unlike the empty text above, which is
  // an error.
  for (const char* empty : {"{}", "null", R"({"apps":null})"}) {
    auto d = parseCatalog(empty);
    ASSERT_TRUE(d) << empty;
    EXPECT_TRUE(d->apps.empty());
  }
}

// Entries with an unusable id or without a URL are dropped one by one, and the rest keep their
// order. Capitals, a leading dash or dot and an empty id are refused.
TEST(LoadCatalog, KeepsValidEntriesInOrderAndResetsState) {
  TempDir dir;
  // 64 characters is the longest id kept; the entry with 65 is dropped.
  std::string id64(64, 'a');
  auto file =
      dir.write("c.json", R"({"apps":[
    {"id":"first","url":"http://h/1.zip","installed":true,"installedVersion":"9"},
    {"id":"Capital","url":"http://h/x.zip"}, {"id":"-dash","url":"http://h/x.zip"},
    {"id":".dot","url":"http://h/x.zip"}, {"id":"","url":"http://h/x.zip"},
    {"id":")" + std::string(65, 'a') +
                              R"(","url":"http://h/x.zip"}, {"id":"nourl"}, {"id":"emptyurl","url":""},
    {"id":")" + id64 + R"(","url":"http://h/64.zip"}, {"id":"last","url":"file.zip"}]})");
  Source s(file.string());
  auto apps = loadCatalog(Context::background());
  ASSERT_TRUE(apps) << apps.error().text;
  ASSERT_EQ(apps->size(), 3u);
  EXPECT_EQ((*apps)[0].id, "first");
  // The catalog claimed this app was installed at version 9. What is installed is not for the
  // catalog to say, so both fields are cleared on loading.
  EXPECT_FALSE((*apps)[0].installed);
  EXPECT_EQ((*apps)[0].installedVersion, "");
  EXPECT_EQ((*apps)[1].id, id64);
  EXPECT_EQ((*apps)[2].id, "last");
}

// Failing to fetch and failing to parse give different messages, and both are marked friendly.
TEST(LoadCatalog, Messages) {
  TempDir dir;
  // Valid JSON whose id is a number, so reading succeeds and parsing is the step that fails.
  auto bad = dir.write("bad.json", R"({"apps":[{"id":1}]})");
  fs::create_directory(dir.path / "folder");
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {(dir.path / "missing.json").string(),
       "Couldn't load the list of apps. Check your computer's internet connection."},
      {(dir.path / "folder").string(),
       "Couldn't load the list of apps. Check your computer's internet connection."},
      // A scheme in capitals is a file path, here a missing one.
      {"HTTP://127.0.0.1:1/c.json",
       "Couldn't load the list of apps. Check your computer's internet connection."},
      {bad.string(), "The list of apps couldn't be read."},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so the setting is restored before the next case replaces it.
    Source s(c.source);
    auto apps = loadCatalog(Context::background());
    ASSERT_FALSE(apps) << c.source;
    EXPECT_TRUE(apps.error().friendly);
    EXPECT_EQ(apps.error().text, c.message) << c.source;
  }
}

TEST(Download, StatusLimitsAndRedirects) {
  test::LocalWeb web;
  // Exactly the limit must pass, while one byte more, served by /over, must fail.
  std::string exact(kCatalogLimit, 'x');
  web.server().Get(
      "/exact", [&](const httplib::Request&, httplib::Response& r) { r.set_content(exact, "text/plain"); });
  web.server().Get("/over", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(exact + "y", "text/plain");
  });
  // A chunked answer announces no length, so the limit has to be enforced on the bytes as they
  // arrive.
  web.server().Get("/chunked-over", [&](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/plain", [&](size_t off, httplib::DataSink& sink) {
      // Blocks continue until the offset is past the limit, not merely at it, so the total sent
      // always exceeds what is allowed.
      if (off > kCatalogLimit) {
        sink.done();
        return true;
      }
      std::string block(65536, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  // 204 is a success code in HTTP, yet it brings no body, and the download reports it as a
  // failure.
  web.server().Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  web.server().Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/small"); });
  web.server().Get("/small",
                   [](const httplib::Request&, httplib::Response& r) { r.set_content("hi", "text/plain"); });

  auto ctx = Context::background();
  auto got = download(ctx, web.url("/exact"), kCatalogLimit);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->size(), kCatalogLimit);
  // The redirect is followed, and "hi" fits in the limit of 10. A failed download would yield "?"
  // and show up as a mismatch.
  EXPECT_EQ(download(ctx, web.url("/moved"), 10).value_or("?"), "hi");

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/over", "download too large"},
      {"/chunked-over", "download too large"},
      {"/empty", "download failed: 204 No Content"},
      {"/missing", "download failed: 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto r = download(ctx, web.url(c.path), kCatalogLimit);
    ASSERT_FALSE(r) << c.path;
    EXPECT_FALSE(r.error().friendly);
    EXPECT_EQ(r.error().text, c.error);
  }
  // A scheme other than http or https, and a URL without a host, fail as results.
  EXPECT_FALSE(download(ctx, "ftp://127.0.0.1/x", 10));
  EXPECT_FALSE(download(ctx, "http:///nohost", 10));
}

TEST(Download, EndsWithItsContext) {
  std::atomic<bool> release{false};  // outlives the server, whose handler reads it
  test::LocalWeb web;
  web.server().Get("/slow", [&](const httplib::Request&, httplib::Response& r) {
    // Holds the answer back for up to 200 × 25 ms, about 5 seconds, unless the test releases it
    // sooner.
    for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    r.set_content("late", "text/plain");
  });
  std::stop_source stop;
  Context ctx;
  ctx.stop = stop.get_token();
  // Requests the stop about 200 ms in, while the download below is waiting for its answer.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = download(ctx, web.url("/slow"), 100);
  t.join();
  // Lets the handler leave its loop, so shutting the server down need not wait out the remaining
  // delay.
  release = true;
  EXPECT_FALSE(r);
  // Three seconds lies between the stop at 0.2 and the late answer at about 5, so passing means
  // the stop ended the download.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Download, HttpsNeedsATrustedCertificate) {
  TempDir dir;
  auto cert = (dir.path / "cert.pem").string(), key = (dir.path / "key.pem").string();
  // The certificate is self-signed and names the address as a subject alternative name, so once it
  // is trusted the host check can pass as well.
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  test::LocalWeb web(cert, key);
  web.server().Get("/c.json", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{\"apps\":[]}", "application/json");
  });
  auto ctx = Context::background();
  const char* old = std::getenv("SSL_CERT_FILE");
  // Copied because the pointer from getenv may no longer be valid after the environment is
  // changed.
  std::string saved = old ? old : "";
  ::unsetenv("SSL_CERT_FILE");
  // With the variable unset, the self-signed certificate is unknown and the download must fail.
  auto refused = download(ctx, web.url("/c.json", true), 100);
  EXPECT_FALSE(refused);
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto trusted = download(ctx, web.url("/c.json", true), 100);
  // The environment is put back before the assertion below, which leaves the test at once on
  // failure and would otherwise leak the setting into later tests.
  if (old)
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(*trusted, "{\"apps\":[]}");
}

// An installer offered over plain http counts as no installer: the call succeeds with version and
// URL both empty, just as when the catalog has no such entry.
TEST(InstallerInfo, OnlyHttpsCounts) {
  TempDir dir;
  struct Case {
    std::string doc;
    std::string version, url;
  } cases[] = {
      {R"({"installer":{"version":"1.0","url":"https://h/r"}})", "1.0", "https://h/r"},
      {R"({"installer":{"version":"1.0","url":"http://h/r"}})", "", ""},
      {R"({"apps":[]})", "", ""},
  };
  for (const auto& c : cases) {
    // Each pass overwrites the same c.json, and the previous guard is gone by then.
    Source s(dir.write("c.json", c.doc).string());
    auto info = installerInfo(Context::background());
    ASSERT_TRUE(info) << c.doc;
    EXPECT_EQ(info->version, c.version);
    EXPECT_EQ(info->url, c.url);
  }
  Source s(dir.write("bad.json", "not json").string());
  auto info = installerInfo(Context::background());
  ASSERT_FALSE(info);
  // Here the parse error is passed on unfriendly, while loadCatalog turns the same kind of failure
  // into a message for the user.
  EXPECT_FALSE(info.error().friendly);
}

// The comparison is on the dumped text, so the order of the keys counts as well as their values.
// An empty sha256 or installedVersion is left out rather than written as "".
TEST(AppJson, FieldOrderAndOmissions) {
  App a{"id", "Name", "D", "1", "http://u", "", true, ""};
  EXPECT_EQ(toJson(a).dump(),
            R"({"id":"id","name":"Name","description":"D","version":"1","url":"http://u","installed":true})");
  a.sha256 = "ab";
  a.installedVersion = "0.9";
  EXPECT_EQ(toJson(a).dump(), R"({"id":"id","name":"Name","description":"D","version":"1","url":"http://u",)"
                              R"("sha256":"ab","installed":true,"installedVersion":"0.9"})");
}

}  // namespace
}  // namespace iw::apps
