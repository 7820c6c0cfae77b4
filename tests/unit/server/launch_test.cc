// One-time launch codes and the session cookie they are traded for.
#include <gtest/gtest.h>

#include <string>

#include "server/launch.h"

namespace iw::server {
namespace {

TEST(Launch, ACodeWorksOnceAndOnlyAsGiven) {
  const std::string code = newLaunchCode();
  ASSERT_EQ(code.size(), 32u);
  EXPECT_FALSE(redeemLaunchCode(code.substr(0, 31)));
  EXPECT_FALSE(redeemLaunchCode(code + "0"));
  EXPECT_FALSE(redeemLaunchCode(""));
  EXPECT_TRUE(redeemLaunchCode(code));
  EXPECT_FALSE(redeemLaunchCode(code));
  // Many asked for and never used: the oldest go, the newest still work.
  const std::string first = newLaunchCode();
  std::string last;
  for (int i = 0; i < 40; ++i) last = newLaunchCode();
  EXPECT_FALSE(redeemLaunchCode(first));
  EXPECT_TRUE(redeemLaunchCode(last));
  EXPECT_EQ(launchAddress("http://127.0.0.1:8/").rfind("http://127.0.0.1:8/?launch=", 0), 0u);
}

TEST(Launch, TheSessionCookieIsFoundAmongOthersUnderItsPortsName) {
  EXPECT_EQ(sessionCookieName("127.0.0.1:40601"), "inkwren_40601");
  EXPECT_EQ(sessionCookieName("[::1]:40601"), "inkwren_40601");
  const std::string s = sessionSecret();
  ASSERT_EQ(s.size(), 32u);
  const std::string name = "inkwren_40601";
  const std::pair<std::string, bool> cases[] = {
      {name + "=" + s, true},
      {"a=1; " + name + "=" + s + "; b=2", true},
      {"a=1;" + name + " = " + s, true},
      {name + "=x; " + name + "=" + s, true},  // a second cookie of that name does not hide it
      {"", false},
      {name + "=", false},
      {name + "=" + s.substr(1), false},
      {"inkwren_1=" + s, false},
      {"x" + name + "=" + s, false},
      {name + s, false},
  };
  for (const auto& [header, found] : cases) EXPECT_EQ(hasSession(header, name), found) << header;
}

}  // namespace
}  // namespace iw::server
