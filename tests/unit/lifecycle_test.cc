// The idle watcher's decision, with the clock given by the test.
#include "server/lifecycle.h"

#include <gtest/gtest.h>

namespace iw::server {
namespace {

using namespace std::chrono_literals;

TEST(IdleWatcher, QuitsOnlyAfterThreeMinutesWithoutACall) {
  int quits = 0;
  setQuitAction([&] { ++quits; });
  auto t0 = Clock::now();
  noteActivity(t0);
  EXPECT_FALSE(idleCheck(t0 + 15s));
  EXPECT_FALSE(idleCheck(t0 + 180s));
  EXPECT_EQ(quits, 0);
  noteActivity(t0 + 170s);  // a call resets the three minutes
  EXPECT_FALSE(idleCheck(t0 + 195s));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(idleCheck(t0 + 351s));
  EXPECT_EQ(quits, 1);
  setQuitAction(nullptr);
}

}  // namespace
}  // namespace iw::server
