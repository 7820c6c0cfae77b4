// Two hundred page requests at once, with a repair stream running beside
// them, against each SSH server the tablet may run: OpenSSH with its default
// of ten sessions per connection, and Dropbear, the tablet's own.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "program_fixture.h"

namespace iw::test {
namespace {

class LinkBurst : public CareTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkBurst, TwoHundredStatusReadsAndARepairAllSucceed) {
  SimOptions o;
  o.server = GetParam();
  if (o.server == "openssh") o.maxSessions = 10;
  launch({"IW_SETTLE=0", "IW_WATCH=4"}, true, o);
  constexpr int kRequests = 200;

  Program::Stream repair;
  std::thread repairing([&] { repair = program->stream("/api/repair"); });
  std::vector<nlohmann::json> answers(kRequests);
  std::vector<std::thread> page;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i)
    page.emplace_back([&, i] { answers[i] = program->call("/api/status", nlohmann::json::object(), 300); });
  for (auto& t : page) t.join();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  repairing.join();

  int ok = 0;
  std::map<std::string, int> errors;
  for (const auto& a : answers) {
    if (a.value("ok", false) == true && a.contains("status")) {
      ++ok;
    } else {
      ++errors[a.dump().substr(0, 200)];
    }
  }
  std::cout << "[ figures  ] " << GetParam() << ": " << ok << " of " << kRequests
            << " status reads at once succeeded in " << took << " s; repair ended with "
            << (repair.lines.empty() ? "nothing" : repair.lines.back()) << "\n";
  EXPECT_EQ(ok, kRequests);
  for (const auto& [text, n] : errors) ADD_FAILURE() << n << " times: " << text;
  const std::string end = repair.lines.empty() ? "" : repair.lines.back();
  if (GetParam() == std::string("dropbear")) {
    // One connection per command: the repair's commands never wait behind the reads.
    EXPECT_EQ(end, "DONE") << repair.text();
  } else {
    // Ten sessions on one connection: the repair's commands queue behind the
    // reads, and on a slow machine a step's time limit (which counts that
    // wait) can run out. It must end as a step's own result, never as a lost
    // link or a cut stream.
    EXPECT_TRUE(end == "DONE" || end.starts_with("STEP|")) << repair.text();
    EXPECT_EQ(repair.text().find("isn't answering"), std::string::npos) << repair.text();
  }
  // The connection was never redialled while it still answered.
  EXPECT_EQ(program->log().find("reconnecting"), std::string::npos) << program->log();
}

INSTANTIATE_TEST_SUITE_P(Servers, LinkBurst, ::testing::Values("openssh", "dropbear"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace iw::test
