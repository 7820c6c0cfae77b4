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

TEST(ByeTimer, APageLeavingEndsTheProgramOnlyAfterTheLastOpenPage) {
  auto t0 = Clock::now();
  notePage("aa", t0);
  notePage("bb", t0 + 10s);
  // b leaves while a pinged 20 s ago: the end waits until a's ping is 90 s
  // old, and a's next ping (every 20 s) cancels it well before
  EXPECT_EQ(pageLeft("bb", t0 + 20s), 70s);
  // then a leaves too: no page is open any more
  EXPECT_EQ(pageLeft("aa", t0 + 25s), kByeDelay);

  // a page silent for more than a minute no longer counts as open
  notePage("cc", t0);
  notePage("dd", t0 + 50s);
  EXPECT_EQ(pageLeft("dd", t0 + 61s), kByeDelay);
  // a beacon without an id (or of an unknown page) with no page open
  EXPECT_EQ(pageLeft("", t0 + 200s), kByeDelay);
  EXPECT_EQ(pageLeft("cc", t0 + 200s), kByeDelay);
}

}  // namespace
}  // namespace iw::server
