// The program's start and end as a user meets them: exit statuses, one
// copy at a time and the hand-over to another version, quit and the bye
// timer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "program_fixture.h"

namespace iw::test {
namespace {

// Given to the program by the tests that call its API themselves; the others leave it out or set
// another.
const std::string kToken = "0123456789abcdef0123456789abcdef";

httplib::Headers withToken(const std::string& t = kToken) { return {{"X-Inkwren", t}}; }

// Help ends with 0, an unknown flag with 2, and an address that is refused or taken with 1. Each
// of the first three starts has its own block, so it is gone before the next one uses the same
// home.
TEST(Exit, StatusesOfTheStart) {
  Home home;
  {
    Program help(home, {"-h"});
    EXPECT_EQ(help.waitExit(10s), 0);
    EXPECT_NE(help.log().find("Usage of"), std::string::npos) << help.log();
  }
  {
    Program bad(home, {"-nope"});
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_NE(bad.log().find("flag provided but not defined: -nope"), std::string::npos) << bad.log();
  }
  {
    Program open(home, {"-addr", "0.0.0.0:0", "-no-browser"});
    EXPECT_EQ(open.waitExit(10s), 1);
    EXPECT_EQ(open.log().find("is running at"), std::string::npos);
  }
  // A port that is taken: one log line with the error, status 1.
  httplib::Server blocker;
  // The blocker holds the port until the test returns, so the start below cannot bind it.
  int taken = blocker.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);
  Program busy(home, {"-addr=127.0.0.1:" + std::to_string(taken)});
  EXPECT_EQ(busy.waitExit(10s), 1);
  // Read after the exit, when no further line can come; otherwise the count of exactly one line
  // could be taken too early.
  auto log = busy.log();
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(taken)), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(SingleInstance, SecondStartOpensTheFirstAndEnds) {
  Home home;
  Program first(home, {});
  auto addr = first.address();
  ASSERT_TRUE(addr) << first.log();
  ASSERT_TRUE(waitFor([&] { return home.opened().size() == 1; }, 10s));
  // The browser is opened on the page with a one-time launch code.
  const std::string launch = *addr + "?launch=";
  EXPECT_TRUE(home.opened()[0].starts_with(launch)) << home.opened()[0];
  EXPECT_EQ(home.opened()[0].size(), launch.size() + 32);
  auto text = slurp(home.instanceFile());
  // Everything after the first line feed, with the closing one included, hence 33 characters
  // below. Putting the text together again from *addr and this part proves that the first line is
  // exactly the address.
  auto token = text.substr(text.find('\n') + 1);
  EXPECT_EQ(text, *addr + "\n" + token);
  EXPECT_EQ(token.size(), 33u);  // 32 hex digits and a line feed
  // The file holds the token, so only its owner may read or write it. The mask leaves out the
  // special bits above the nine permission bits.
  EXPECT_EQ(fs::status(home.instanceFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Taken before the process is created, so the 450 ms lower bound covers the second start's whole
  // life.
  auto t0 = std::chrono::steady_clock::now();
  Program second(home, {});
  EXPECT_EQ(second.waitExit(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
  EXPECT_EQ(second.log().find("is running at"), std::string::npos) << second.log();
  // The second start opens the browser on the first copy, with a fresh code from it.
  auto opened = home.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[1].starts_with(launch)) << opened[1];
  EXPECT_NE(opened[1], opened[0]);
  // The second start must leave the file alone, as it still describes the running first copy.
  EXPECT_EQ(slurp(home.instanceFile()), text);
  EXPECT_TRUE(first.running());
}

TEST(SingleInstance, ABrowserThatCannotBeOpenedIsLogged) {
  Home home(3);
  Program p(home, {});
  auto addr = p.address();
  ASSERT_TRUE(addr) << p.log();
  // The address is already in the log by now, so the wait is for the separate line that asks the
  // user to open it. The failed browser must not end the program.
  EXPECT_TRUE(waitFor(
      [&] { return p.log().find("open this address in your browser: " + *addr) != std::string::npos; }, 10s))
      << p.log();
  EXPECT_TRUE(p.running());
}

TEST(SingleInstance, AnotherVersionTakesOver) {
  Home home;
  Program old(home, {}, {}, IW_OTHER_PROGRAM);
  auto oldAddr = old.address();
  ASSERT_TRUE(oldAddr) << old.log();
  // A new start learns of the running copy from this file; started sooner, it could miss the old
  // one and run beside it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));

  // A token of its own lets the file's second line show that the new copy wrote it.
  Program fresh(home, {}, {"INKWREN_TOKEN=fresh-token"});
  auto addr = fresh.address();
  ASSERT_TRUE(addr) << fresh.log();
  EXPECT_EQ(old.waitExit(10s), 0);
  EXPECT_NE(*addr, *oldAddr);
  // The file is written just after the address is logged.
  EXPECT_TRUE(waitFor([&] { return slurp(home.instanceFile()) == *addr + "\nfresh-token\n"; }, 5s))
      << slurp(home.instanceFile());
}

TEST(SingleInstance, OneLineFileMeansNoTakeOver) {
  Home home;
  Program old(home, {}, {}, IW_OTHER_PROGRAM);
  auto oldAddr = old.address();
  ASSERT_TRUE(oldAddr) << old.log();
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));
  // Cuts the file down to the address, without the token line a take-over needs. The temporary
  // stream closes at the end of this statement, so the text is on disk before the next start reads
  // it.
  std::ofstream(home.instanceFile(), std::ios::trunc) << *oldAddr << "\n";

  Program fresh(home, {});
  ASSERT_TRUE(fresh.address()) << fresh.log();
  EXPECT_TRUE(old.running());  // started beside it
}

TEST(SingleInstance, StaleOrForeignFilesAreReplaced) {
  // A port that no longer answers, and an address that is not 127.0.0.1.
  int gone = freePort();
  ASSERT_GT(gone, 0);
  // The elements are all made std::string because a braced list in a range-for needs a single
  // type. Each one gets a fresh home, so no earlier start can have repaired the file.
  for (std::string stale : {"http://127.0.0.1:" + std::to_string(gone) + "/\nsometoken\n",
                            std::string("http://localhost:1/\nsometoken\n"), std::string("garbage")}) {
    Home home;
    // An ofstream does not create directories, and without this the stale text would be lost
    // without an error.
    fs::create_directories(home.instanceFile().parent_path());
    std::ofstream(home.instanceFile()) << stale;
    auto t0 = std::chrono::steady_clock::now();
    Program p(home, {}, {"INKWREN_TOKEN=new"});
    auto addr = p.address();
    ASSERT_TRUE(addr) << p.log();
    // An address that does not answer must not hold up the start for long.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(waitFor([&] { return slurp(home.instanceFile()) == *addr + "\nnew\n"; }, 5s));
  }
}

TEST(Ending, QuitAnswersThenEnds) {
  Home home;
  Program p(home, {}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  // The file has to be seen first; otherwise its absence at the end would not prove that quitting
  // removed it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.instanceFile()); }, 5s));
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/api/quit", withToken(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(p.waitExit(10s), 0);
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(Ending, ByeTimer) {
  Home home;
  Program p(home, {}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  httplib::Client c("127.0.0.1", port);
  // The token travels in the query because a browser's beacon cannot set a header such as
  // X-Inkwren.
  const std::string bye = "/api/bye?t=" + kToken;
  ASSERT_TRUE(waitFor([&] { return !home.opened().empty(); }, 10s));
  // This program did open a browser, so the session comes from the launch address recorded for it.
  const std::string cookie = p.session(home.opened()[0]);
  ASSERT_FALSE(cookie.empty());

  // A page load within the 6 seconds keeps the program alive.
  auto r = c.Post(bye, "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  std::this_thread::sleep_for(2s);
  auto reload = c.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->status, 200);
  // With the 2 seconds before the reload this makes 8 since the bye, beyond its 6, so the program
  // would be gone had the page load not cancelled it.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(p.running());

  // Two beacons 4 seconds apart: it ends 6 seconds after the second.
  ASSERT_TRUE(c.Post(bye, "", "text/plain"));
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(c.Post(bye, "", "text/plain"));
  auto second = std::chrono::steady_clock::now();
  // Now 7.5 seconds after the first beacon and 3.5 after the second. A timer still counting from
  // the first would have fired at 6, so running on shows that the second started it anew.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.waitExit(15s), 0);
  // Half a second of slack below the 6, as the clock was read only after the beacon's answer had
  // come back.
  EXPECT_GE(std::chrono::steady_clock::now() - second, 5500ms);
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

TEST(Ending, AnApiCallCancelsTheBye) {
  Home home;
  Program p(home, {"-no-browser"}, {"INKWREN_TOKEN=" + kToken});
  int port = p.port();
  ASSERT_GT(port, 0) << p.log();
  httplib::Client c("127.0.0.1", port);
  ASSERT_TRUE(c.Post("/api/bye?t=" + kToken, "", "text/plain"));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(c.Post("/api/ping", withToken(), "{}", "application/json"));
  // 9 seconds after the bye in all, 3 more than its timer needs, so only the ping can have kept
  // the program running.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(p.running());
  // -no-browser: no instance file was written, and none is removed.
  EXPECT_FALSE(fs::exists(home.instanceFile()));
}

}  // namespace
}  // namespace iw::test
