// Installing from the catalog (the look-up, the download, the digest check)
// with a stand-in for the tablet, and the id an uploaded zip installs under.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "apps/install.h"
#include "core/hex.h"
#include "core/settings.h"
#include "local_web.h"
#include "zip_maker.h"

namespace iw::apps {
namespace {

// Serves a small catalog and a zip from a local web server, then checks that installing by id
// looks the entry up, downloads its zip, compares the digest where one is given, and then hands
// the bytes to the install callback. The catalog source is a process-wide setting, so a guard
// object swaps it in for one test and restores it. The callback records what it receives, which
// shows both what was installed and that a failed step never reached it. A second test covers the
// id chosen for an uploaded zip.
std::string sha256(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Changes ASCII letters only, which covers the a to f of a hex digest, so the catalog can carry
// the same digest in the other case.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Sets the catalog source for one test and puts the old one back.
struct CatalogSource {
  // The initializer copies the current setting before the body overwrites it; the destructor
  // depends on that order.
  explicit CatalogSource(std::string s) : old(settings().catalogSource) {
    settings().catalogSource = std::move(s);
  }
  ~CatalogSource() { settings().catalogSource = old; }
  std::string old;
};

TEST(InstallFromCatalog, LooksUpDownloadsChecksThenInstalls) {
  const std::string zip = "zip bytes";
  test::LocalWeb web;
  web.server().Get("/z.zip", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(zip, "application/zip");
  });
  // The catalog is built after the server is up because its entries need the server's own address.
  // "plain" has no digest, "wrong" carries the digest of different bytes, and "broken" points at a
  // path with no handler, so its download gets a 404.
  const std::string catalog =
      nlohmann::json{
          {"apps",
           {{{"id", "plain"}, {"name", "Plain"}, {"version", "1.0"}, {"url", web.url("/z.zip")}},
            {{"id", "upper"},
             {"name", "Upper"},
             {"version", "2"},
             {"url", web.url("/z.zip")},
             {"sha256", upper(sha256(zip))}},
            {{"id", "wrong"}, {"name", "Wrong"}, {"url", web.url("/z.zip")}, {"sha256", sha256("other")}},
            {{"id", "broken"}, {"name", "Broken"}, {"url", web.url("/missing.zip")}}}}}
          .dump();
  web.server().Get("/catalog.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(catalog, "application/json");
  });
  CatalogSource source(web.url("/catalog.json"));

  struct Case {
    std::string id;
    std::string error;        ///< empty: installed
    std::string wantVersion;  ///< the version it is installed at
  } cases[] = {
      {"plain", "", "1.0"},
      {"upper", "", "2"},  // the digest's case does not matter
      {"wrong", "The download of Wrong didn't match what was expected, so it wasn't installed.", ""},
      {"broken", "Couldn't download Broken. Check your computer's internet connection.", ""},
      {"gone", "That app isn't in the list any more.", ""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a leftover from an earlier install cannot hide a missing one.
    std::vector<std::string> installed;
    auto st = installFromCatalog(Context::background(), c.id,
                                 [&](const Context&, const std::string& id, const std::string& version,
                                     std::string_view bytes) -> Status {
                                   installed.push_back(id + "@" + version + ":" + std::string(bytes));
                                   return {};
                                 });
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.id << ": " << st.error().text;
      EXPECT_EQ(installed, std::vector<std::string>{c.id + "@" + c.wantVersion + ":" + zip});
    } else {
      ASSERT_FALSE(st) << c.id;
      EXPECT_TRUE(st.error().friendly) << c.id;
      EXPECT_EQ(st.error().text, c.error);
      EXPECT_TRUE(installed.empty()) << c.id << " was installed anyway";
    }
  }

  // The install's own failure is the answer.
  auto st = installFromCatalog(Context::background(), "plain",
                               [](const Context&, const std::string&, const std::string&, std::string_view) {
                                 // The download succeeds here, so the error can come only from the
                                 // callback and must arrive with its text unchanged.
                                 return Status(fail(Error::user("The tablet is full.")));
                               });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "The tablet is full.");
}

// An id in the manifest wins if it is valid. "Not Valid" has capitals and a space, so the file
// name is used: "My Cool App (2).zip" loses its extension, goes to lower case and has each run of
// other characters turned into one dash, with none left at the end. Bytes that are no zip take the
// same path instead of failing.
TEST(UploadedAppId, ManifestIdWhenValidElseFromTheFileName) {
  struct Case {
    std::string fileName;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"Whatever (2).zip", test::makeZip({{"external.manifest.json", R"({"id":"from-manifest"})"}}),
       "from-manifest"},
      {"My Cool App (2).zip", test::makeZip({{"external.manifest.json", R"({"id":"Not Valid"})"}}),
       "my-cool-app-2"},
      {"No Manifest.zip", test::makeZip({{"main.qml", "x"}}), "no-manifest"},
      {"notazip.zip", "not a zip", "notazip"},
  };
  for (const auto& c : cases) EXPECT_EQ(uploadedAppId(c.fileName, c.bytes), c.want) << c.fileName;
}

}  // namespace
}  // namespace iw::apps
