// The log file: lines land in it as on standard error, and a full file is
// rotated to the ".old" name so the two stay near the cap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace iw {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("iw-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "inkwren-installer.log";
  }
  void TearDown() override {
    logToFile({}, 0);
    fs::remove_all(dir);
  }
  fs::path dir, file;
};

TEST_F(LogFile, RotatesWhenFullAndKeepsTheNewestLines) {
  std::ofstream(file) << std::string(180, 'x') << "\n";  // left by an earlier run
  logToFile(file, 200);
  logLine("first line");  // would pass 200 bytes: the old content moves aside
  EXPECT_EQ(slurp(rotatedLogName(file)), std::string(180, 'x') + "\n");
  for (int i = 0; i < 20; ++i) logLine("line " + std::to_string(i));
  std::string now = slurp(file), old = slurp(rotatedLogName(file));
  EXPECT_LE(now.size(), 200u);
  EXPECT_LE(old.size(), 200u);
  EXPECT_NE(now.find("line 19\n"), std::string::npos) << now;
  EXPECT_EQ(now.find("first line"), std::string::npos);  // rotated out by now
  // Each line is whole and dated in whichever file holds it.
  std::istringstream lines(old + now);
  for (std::string l; std::getline(lines, l);) EXPECT_EQ(l[4], '/') << l;
}

TEST_F(LogFile, UnwritableFileIsIgnoredAndEmptyPathStops) {
  logToFile(dir / "missing-folder" / "x.log", 1 << 20);
  logLine("goes to standard error only");
  EXPECT_FALSE(fs::exists(dir / "missing-folder"));
  logToFile(file, 1 << 20);
  logLine("kept");
  logToFile({}, 0);
  logLine("not kept");
  EXPECT_NE(slurp(file).find("kept\n"), std::string::npos);
  EXPECT_EQ(slurp(file).find("not kept"), std::string::npos);
}

}  // namespace
}  // namespace iw
