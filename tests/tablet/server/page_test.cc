// The page as the program serves it: one script built from the shared
// helpers, the screens and the start-up, with the program's own list of
// AppLoad's core packages written in.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "care/steps.h"
#include "program_fixture.h"

namespace iw::test {
namespace {

class ServedPage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new Home;
    program = new Program(*home, {"-no-browser"});
    httplib::Client c("127.0.0.1", program->port());
    c.set_read_timeout(10s);
    if (auto r = c.Get("/", {{"Cookie", program->session()}}); r && r->status == 200) page = r->body;
  }
  static void TearDownTestSuite() {
    delete program;
    delete home;
  }
  static inline Home* home;
  static inline Program* program;
  static inline std::string page;
};

TEST_F(ServedPage, CarriesTheProgramsCorePackages) {
  ASSERT_FALSE(page.empty()) << program->log();
  const std::string decl = "const CORE_PACKAGES = ";
  auto at = page.find(decl);
  ASSERT_NE(at, std::string::npos);
  at += decl.size();
  auto list = nlohmann::json::parse(page.substr(at, page.find(';', at) - at));
  std::vector<std::string> want(care::corePackages.begin(), care::corePackages.end());
  EXPECT_EQ(list.get<std::vector<std::string>>(), want);
  EXPECT_EQ(page.find("__CORE_PACKAGES__"), std::string::npos);
}

// Helpers are in before any screen uses them at start-up, and the start-up
// comes after every screen has registered.
TEST_F(ServedPage, HelpersFirstScreensThenStartUp) {
  ASSERT_FALSE(page.empty()) << program->log();
  std::vector<size_t> order;
  for (const char* mark : {"function api(", "function el(", "function runStream(", "function askFirst(",
                           "function registerScreen(", "registerScreen('activity'",
                           "registerScreen('versions'", "startScreens(["}) {
    order.push_back(page.find(mark));
    EXPECT_NE(order.back(), std::string::npos) << mark;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace
}  // namespace iw::test
