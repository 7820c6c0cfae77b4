// The saved login's JSON: what is written, and what counts as a saved login.
#include "tablet/saved.h"

#include <gtest/gtest.h>

namespace iw::tablet {
namespace {

TEST(SavedLogin, WrittenWithHostThenPassword) {
  EXPECT_EQ(encodeLogin({"10.11.99.1", "a\"b"}), R"({"Host":"10.11.99.1","Password":"a\"b"})");
  EXPECT_EQ(encodeLogin({"", "pw"}), R"({"Host":"","Password":"pw"})");
  EXPECT_EQ(encodeLogin({"", "\xff"}), "");  // not UTF-8: nothing to save
}

TEST(SavedLogin, WhatCountsAsSaved) {
  struct Case {
    const char* json;
    bool found;
    const char* host;
    const char* password;
  };
  const Case cases[] = {
      {R"({"Host":"h:22","Password":"pw"})", true, "h:22", "pw"},
      {R"({"host":"h","PASSWORD":"pw"})", true, "h", "pw"},  // keys in any letter case
      {R"({"Password":"pw"})", true, "", "pw"},              // empty host: the default address
      {R"({"Host":null,"Password":"pw","Other":1})", true, "", "pw"},
      {R"({"Host":"h","Password":""})", false, "", ""},
      {R"({"Host":"h"})", false, "", ""},
      {R"({"Host":"h","Password":7})", false, "", ""},
      {R"({"Host":["h"],"Password":"pw"})", false, "", ""},
      {R"(["pw"])", false, "", ""},
      {R"({"Host":"h","Password":"pw")", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto login = decodeLogin(c.json);
    EXPECT_EQ(login.has_value(), c.found) << c.json;
    if (login && c.found) {
      EXPECT_EQ(login->host, c.host) << c.json;
      EXPECT_EQ(login->password, c.password) << c.json;
    }
  }
  auto round = decodeLogin(encodeLogin({"fe80::1", "it's"}));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->host, "fe80::1");
  EXPECT_EQ(round->password, "it's");
}

}  // namespace
}  // namespace iw::tablet
