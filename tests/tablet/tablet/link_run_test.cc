// run, exec and readFile against the simulated tablet.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/settings.h"
#include "sim_fixture.h"
#include "tablet/tablet.h"

namespace iw::tablet {
namespace {

using namespace std::chrono_literals;
using test::SimTablet;

// An input source that yields `total` bytes of a fixed pattern, in odd-sized pieces.
// A running SHA-256.
struct Sha {
  // The default initializer of ctx runs before this body, so the context is already allocated here
  // although it is declared last.
  Sha() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha() { EVP_MD_CTX_free(ctx); }
  void add(const void* d, std::size_t n) { EVP_DigestUpdate(ctx, d, n); }
  // Finishes the hash, so it is called once, after the last add(). Each byte gives two lowercase
  // digits, high half first: 0xaf becomes "af", and the 32 bytes of a SHA-256 become 64
  // characters.
  std::string hex() {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
      s += digits[d[i] >> 4];
      s += digits[d[i] & 15];
    }
    return s;
  }
  // Owned here and freed in the destructor. Hand a Sha on by pointer or reference, as patternInput
  // does: a copy would free the same context a second time.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
};

// The byte at position p is 'a' + p % 23, so the letters run from a to w and position 23 is 'a'
// again. A full piece of 40000 bytes is no multiple of 23, so the second one starts at 'd'. Once
// total bytes are sent, n is 0, which ends the input. A given sha must outlive the source.
InputSource patternInput(std::size_t total, Sha* sha = nullptr) {
  // Held by shared_ptr because the lambda captures by value: copies of the source go on from one
  // common position instead of each starting again at 0.
  auto sent = std::make_shared<std::size_t>(0);
  return [=](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min({cap, total - *sent, std::size_t{40000}});
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (*sent + i) % 23);
    // Hashes exactly the bytes handed out, so the caller may read the sum once the run has
    // returned.
    if (sha) sha->add(buf, n);
    *sent += n;
    return n;
  };
}

class RunTest : public test::SharedSimTest {
 protected:
  // Keeps the suite's connection; no faults are undone between tests.
  void prepare() override {
    // A login already made to this simulator is reused; connect runs when the current login is to
    // another address.
    if (currentLogin().addr != sim_->addr) {
      ASSERT_TRUE(connect(sim_->addr, sim_->password));
    }
  }
};

TEST_F(RunTest, OutputStatusAndInput) {
  // 2500 lines of 11 bytes make about 27 KB, three times the limit named in the case below. The
  // closing cat shows that input still reaches the command of a long script, and exit 4 that its
  // status still comes back.
  std::string longScript = "x=0\n";
  for (int i = 0; i < 2500; ++i) longScript += "x=$((x+1))\n";
  longScript += "echo \"$x\"; cat; exit 4";
  struct Case {
    const char* name;
    std::string script;
    std::string input;  // fed when not empty
    std::string output;
    std::string error;  // empty: success
  } cases[] = {
      {"merged in arrival order", "echo a; sleep 0.1; echo b >&2; sleep 0.1; echo c", "", "a\nb\nc\n", ""},
      {"last line without a line feed", "printf 'one\\ntwo'", "", "one\ntwo\n", ""},
      {"windows line ends", "printf 'x\\r\\ny\\r\\n'", "", "x\ny\n", ""},
      {"a lone CR stays", "printf 'a\\rb\\n'", "", "a\rb\n", ""},
      {"exit status", "echo out; exit 3", "", "out\n", "Process exited with status 3"},
      {"killed by a signal", "echo out; kill -TERM $$", "", "out\n", "Process killed by signal TERM"},
      {"input streamed in", "cat", "hello\nworld", "hello\nworld\n", ""},
      {"no input: at end at once", "cat; echo done", "", "done\n", ""},
      {"input not read", "echo early", std::string(3 << 20, 'z'), "early\n", ""},
      {"multi-line script", "x=1\nif [ $x = 1 ]; then\n  echo yes\nfi", "", "yes\n", ""},
      // longer than the tablet's Dropbear takes on a command line (9,000 bytes)
      {"a long script", longScript, "in", "2500\nin\n", "Process exited with status 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputSource in;
    // With empty input the source itself stays empty, which is what the "at end at once" case
    // needs: its cat must finish without being fed.
    if (!c.input.empty()) {
      auto off = std::make_shared<std::size_t>(0);
      std::string data = c.input;
      in = [off, data](char* buf, std::size_t cap) -> Result<std::size_t> {
        // Reaches 0 when all the data has been handed over, and that return value marks the end of
        // input.
        std::size_t n = std::min(cap, data.size() - *off);
        std::copy_n(data.data() + *off, n, buf);
        *off += n;
        return n;
      };
    }
    auto r = run(Context::background(), c.script, in);
    EXPECT_EQ(r.output, c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(r.status) << r.status.error().text;
    } else {
      // The status must be known to be an error before error() is read below.
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().text, c.error);
      // A command's own exit status or signal is not marked friendly, unlike the time limit error
      // in TheContextEndClosesTheSession.
      EXPECT_FALSE(r.status.error().friendly);
    }
  }
}

TEST_F(RunTest, EveryLineReachesTheCallbackBeforeRunReturns) {
  std::vector<std::string> seen;
  // The callback fills seen without a lock and the test reads it right after, so a line delivered
  // after run returned would break the count.
  auto r = run(Context::background(), "seq 1 3000; printf tail", nullptr,
               [&](std::string_view l) { seen.emplace_back(l); });
  ASSERT_TRUE(r.status);
  // 3000 numbers plus "tail", which has no line feed of its own but still counts as a line and
  // gets one in r.output.
  ASSERT_EQ(seen.size(), 3001u);
  EXPECT_EQ(seen.front(), "1");
  EXPECT_EQ(seen[2999], "3000");
  EXPECT_EQ(seen.back(), "tail");
  std::string joined;
  for (auto& s : seen) joined += s + "\n";
  EXPECT_EQ(joined, r.output);
}

TEST_F(RunTest, AnOverlongLineIsCutAndTheLinesAfterItStillArrive) {
  std::vector<std::string> seen;
  // The x's form a single line of 3 MiB. Its first 1 MiB is kept and the remaining 2 MiB are
  // dropped up to the line feed, so the next line must start cleanly at "SOFT".
  auto r = run(Context::background(),
               "echo before; dd if=/dev/zero bs=1048576 count=3 2>/dev/null | tr '\\0' x; echo; echo "
               "'SOFT|after'; exit 4",
               nullptr, [&](std::string_view l) { seen.emplace_back(l); });
  const std::string cut(1u << 20, 'x');
  EXPECT_EQ(seen, (std::vector<std::string>{"before", cut, "SOFT|after"}));
  EXPECT_EQ(r.output, "before\n" + cut + "\nSOFT|after\n");
  ASSERT_FALSE(r.status);  // the command's own end is still waited for
  EXPECT_EQ(r.status.error().text, "Process exited with status 4");

  // exactly 1 MiB is still a line
  r = run(Context::background(),
          "dd if=/dev/zero bs=1048576 count=1 2>/dev/null | tr '\\0' y; echo; echo after");
  ASSERT_TRUE(r.status);
  // 1048576 y's and their line feed, then the 6 bytes of "after\n".
  EXPECT_EQ(r.output.size(), (1u << 20) + 1 + 6);
}

TEST_F(RunTest, TheContextEndClosesTheSession) {
  auto start = std::chrono::steady_clock::now();
  // The 5 s bound below lies between the 1 s limit and the 10 s sleep, so it tells a run ended by
  // its context from one that waited for the command. Output that came before the limit is kept.
  auto r = run(Context::background().withTimeout(1s), "echo started; sleep 10; echo never");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.output, "started\n");
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().friendly);
  EXPECT_EQ(r.status.error().text, "The tablet took too long to respond.");
  EXPECT_LT(took, 5s);

  // a cancellation from another thread ends a run waiting on input at once
  std::stop_source stop;
  // This context has no time limit of its own, so the stop request is what has to end the run.
  Context ctx = Context::background();
  ctx.stop = stop.get_token();
  std::thread canceller([&] {
    std::this_thread::sleep_for(500ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  // This source never reports an end, so cat would read forever and the run can't finish by
  // itself.
  r = run(ctx, "cat >/dev/null; echo never", [](char*, std::size_t) -> Result<std::size_t> {
    std::this_thread::sleep_for(50ms);  // a slow upload
    return std::size_t{0} + 1;
  });
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text, "The tablet took too long to respond.");

  // the connection is still good
  EXPECT_EQ(run(Context::background(), "echo fine").output, "fine\n");
}

TEST_F(RunTest, ABrokenInputFailsTheRun) {
  int calls = 0;
  auto r = run(Context::background(), "cat >/dev/null; echo finished",
               [&](char* buf, std::size_t) -> Result<std::size_t> {
                 // Three single bytes go through and the fourth call fails. Were the failure taken
                 // for the end of input, cat would finish and the run would wrongly succeed with
                 // "finished".
                 if (++calls > 3) return fail(Error::internal("upload cut short"));
                 buf[0] = 'x';
                 return std::size_t{1};
               });
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().text.find("upload cut short"), std::string::npos) << r.status.error().text;
}

TEST_F(RunTest, LargeStreamsInAndOut) {
  // 64 MiB in through standard input, checked on the tablet
  Sha in;
  auto r = run(Context::background(), "sha256sum | cut -d' ' -f1", patternInput(64u << 20, &in));
  ASSERT_TRUE(r.status) << r.status.error().text;
  // hex() waits until run has returned, when the source has been read to its end. The cut in the
  // command removes the file name that sha256sum prints after the sum.
  EXPECT_EQ(r.output, in.hex() + "\n");

  // 32 MiB of binary out through exec, byte for byte
  ASSERT_EQ(sim_->ssh("dd if=/dev/urandom bs=1048576 count=32 2>/dev/null > /home/root/blob"), 0);
  Sha out;
  std::size_t got = 0;
  // exec hands over raw chunks, whereas run works in lines and turns CR LF into a line feed, which
  // would change binary data.
  auto st = exec(Context::background(), "cat /home/root/blob", nullptr, [&](std::string_view c) -> Status {
    out.add(c.data(), c.size());
    got += c.size();
    return {};
  });
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(got, 33554432u);
  std::string sum;
  ASSERT_EQ(sim_->ssh("sha256sum /home/root/blob | cut -d' ' -f1", &sum), 0);
  EXPECT_EQ(out.hex() + "\n", sum);
}

TEST_F(RunTest, ReadFile) {
  // The length is given because the text holds a zero byte, at which a plain C string would end: 7
  // bytes up to "ary", 2 for the line end, 10 for the rest.
  std::string bytes("bin\0ary\r\nno newline", 19);
  { std::ofstream(sim_->home + "/it's here", std::ios::binary) << bytes; }
  // The simulator's home folder is the tablet's /home/root. The quote and the space in the name
  // check that the path is quoted for the shell.
  auto f = readFile(Context::background(), "/home/root/it's here");
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(*f, bytes);

  auto missing = readFile(Context::background(), "/home/root/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Process exited with status 1");

  // One byte more than 64 MiB (67108864), the smallest size that must be refused.
  ASSERT_EQ(sim_->ssh("dd if=/dev/zero bs=67108865 count=1 2>/dev/null > /home/root/big"), 0);
  auto big = readFile(Context::background(), "/home/root/big");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text.find("larger than 64 MiB"), std::string::npos);
  // Also removes the blob left by LargeStreamsInAndOut; -f lets this succeed when that test hasn't
  // run.
  ASSERT_EQ(sim_->ssh("rm -f /home/root/big /home/root/blob"), 0);
}

TEST_F(RunTest, ManyRunsAtOnceKeepTheirOwnOutputAndStatus) {
  constexpr int kRuns = 32;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing moves. The results are read after all the joins.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      std::string input;
      for (int j = 0; j < 2000; ++j)
        input += "run " + std::to_string(i) + " line " + std::to_string(j) + "\n";
      auto off = std::make_shared<std::size_t>(0);
      // The sleep of 0 to 0.4 s spreads the runs out. Its error output is discarded because run
      // merges it into the output compared below.
      results[i] = run(Context::background().withTimeout(120s),
                       "sleep 0.$((RANDOM % 5)) 2>/dev/null; cat; echo end " + std::to_string(i) + "; exit " +
                           std::to_string(i % 4),
                       [input, off](char* buf, std::size_t cap) -> Result<std::size_t> {
                         // Pieces of at most 777 bytes split lines at odd places and let the 32
                         // inputs mix on their way.
                         std::size_t n = std::min({cap, input.size() - *off, std::size_t{777}});
                         std::copy_n(input.data() + *off, n, buf);
                         *off += n;
                         return n;
                       });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    std::string want;
    for (int j = 0; j < 2000; ++j) want += "run " + std::to_string(i) + " line " + std::to_string(j) + "\n";
    want += "end " + std::to_string(i) + "\n";
    EXPECT_EQ(results[i].output, want);
    // Run i exits with i % 4: run 8 succeeds, run 7 ends with status 3. A status handed to the
    // wrong run would therefore show.
    if (i % 4 == 0) {
      EXPECT_TRUE(results[i].status) << results[i].status.error().text;
    } else {
      ASSERT_FALSE(results[i].status);
      EXPECT_EQ(results[i].status.error().text, "Process exited with status " + std::to_string(i % 4));
    }
  }
}

TEST_F(RunTest, BigStreamsSideBySideStayWhole) {
  // streams in both directions at once on the one connection, with a slow
  // reader among them, so that packets queue and sends block half-way
  ASSERT_EQ(sim_->ssh("dd if=/dev/urandom bs=1048576 count=16 2>/dev/null > /home/root/side"), 0);
  std::string want;
  ASSERT_EQ(sim_->ssh("sha256sum /home/root/side | cut -d' ' -f1", &want), 0);
  constexpr int kEach = 3;
  std::vector<std::string> inSums(kEach), inWant(kEach), outSums(kEach);
  std::vector<Status> inStatus(kEach), outStatus(kEach);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      Sha sha;
      // The three inputs differ in length by 4099 bytes (12582912, 12587011, 12591110), so their
      // sums differ and a swap between streams is noticed.
      auto r = run(Context::background().withTimeout(300s), "sha256sum | cut -d' ' -f1",
                   patternInput((12u << 20) + static_cast<std::size_t>(i) * 4099, &sha));
      inStatus[i] = r.status;
      inSums[i] = r.output;
      inWant[i] = sha.hex() + "\n";
    });
    threads.emplace_back([&, i] {
      Sha sha;
      int chunks = 0;
      outStatus[i] = exec(Context::background().withTimeout(300s), "cat /home/root/side", nullptr,
                          [&](std::string_view c) -> Status {
                            // Only the first reader counts chunks and pauses, 20 ms at every 16th,
                            // while the other two read at full speed.
                            if (i == 0 && ++chunks % 16 == 0) std::this_thread::sleep_for(20ms);  // slow
                            sha.add(c.data(), c.size());
                            return {};
                          });
      // The line feed matches want, which is sha256sum's output as printed on the tablet.
      outSums[i] = sha.hex() + "\n";
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kEach; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(inStatus[i]) << inStatus[i].error().text;
    EXPECT_EQ(inSums[i], inWant[i]);
    EXPECT_TRUE(outStatus[i]) << outStatus[i].error().text;
    EXPECT_EQ(outSums[i], want);
  }
  ASSERT_EQ(sim_->ssh("rm -f /home/root/side"), 0);
}

}  // namespace
}  // namespace iw::tablet
