// Private folders and files (the instance file and the saved login), and
// crash dumps kept off.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/harden.h"
#include "platform/platform.h"
#include "server/instance.h"

namespace iw::platform {
namespace {

namespace fs = std::filesystem;

// Checks makePrivateDir, writePrivateFile and instanceFile against real folders, and the crash
// dump setting in a child process. The fixture gives each of its tests a new folder under /tmp as
// root and removes it with its contents afterwards. Rights are read back from the file system, so
// the tests see what was really set and not just what a call returned.
class PrivateFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/iw-private-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root); }
  static mode_t modeOf(const fs::path& p) {
    // lstat reports on a link itself, not on what it points to. If it fails, the zeroed struct
    // gives mode 0, which matches none of the expected modes.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path root;
};

TEST_F(PrivateFiles, FolderMadeOrNarrowedOrRefused) {
  // Giving a folder to another user takes root. Run by anyone else, the last case skips the chown,
  // the folder stays the user's own, and success is expected instead.
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool ok;
  };
  const Case cases[] = {
      {"new folder", [](const fs::path&) {}, true},
      {"own folder open to others is narrowed",
       [](const fs::path& d) {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0777);
       },
       true},
      {"a link to a folder", [this](const fs::path& d) { fs::create_directory_symlink(root, d); }, false},
      {"a file", [](const fs::path& d) { std::ofstream(d) << "x"; }, false},
      {"another user's folder",
       [&](const fs::path& d) {
         ::mkdir(d.c_str(), 0700);
         if (root_user) (void)::chown(d.c_str(), 65534, 65534);
       },
       !root_user},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a parent of its own (d0, d1 and so on). Only that parent is created here, so
    // prepare alone decides what stands at dir.
    fs::path dir = root / ("d" + std::to_string(n++)) / "Inkwren Installer";
    fs::create_directories(dir.parent_path());
    c.prepare(dir);
    auto st = makePrivateDir(dir);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << (st ? "" : st.error().text);
    // Tried even after the folder was refused: the write must fail by itself too.
    auto written = writePrivateFile(dir / "running-at.txt", "secret\n");
    EXPECT_EQ(static_cast<bool>(written), c.ok);
    if (c.ok) {
      EXPECT_EQ(modeOf(dir), 0700u);
      EXPECT_EQ(modeOf(dir / "running-at.txt"), 0600u);
    } else {
      // exists follows links, so in the link case this would also find a file that landed in root.
      EXPECT_FALSE(fs::exists(dir / "running-at.txt"));
    }
  }
}

TEST_F(PrivateFiles, FileIsNeverWrittenThroughALinkAndLosesWiderRights) {
  fs::path dir = root / "p";
  ASSERT_TRUE(makePrivateDir(dir));
  fs::path target = root / "elsewhere.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "running-at.txt");
  EXPECT_FALSE(writePrivateFile(dir / "running-at.txt", "secret\n"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep");

  // A file already there with 0644 must end with 0600, not keep its old rights.
  std::ofstream(dir / "saved.bin") << "old";
  ::chmod((dir / "saved.bin").c_str(), 0644);
  ASSERT_TRUE(writePrivateFile(dir / "saved.bin", "new"));
  EXPECT_EQ(modeOf(dir / "saved.bin"), 0600u);
}

TEST_F(PrivateFiles, InstanceFileFallsBackToAPrivateTemporaryFolder) {
  // No configuration folder: the temporary folder's "Inkwren Installer".
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* tmp = std::getenv("TMPDIR");
  // Copied because setenv and unsetenv may invalidate what getenv returned. The pointers are later
  // only compared with null, which tells unset from empty.
  std::string saved[3] = {home ? home : "", xdg ? xdg : "", tmp ? tmp : ""};
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("TMPDIR", root.c_str(), 1);
  auto file = server::instanceFile();
  // Put back before the checks, so that a failing check cannot leave later tests with the changed
  // environment.
  if (home) ::setenv("HOME", saved[0].c_str(), 1);
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved[1].c_str(), 1);
  if (tmp)
    ::setenv("TMPDIR", saved[2].c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(file, root / "Inkwren Installer" / "running-at.txt");
  EXPECT_EQ(modeOf(root / "Inkwren Installer"), 0700u);
}

TEST(CrashDumps, OffAfterStart) {
  // The limit and the dumpable flag hold for the whole process, and a lowered hard limit cannot be
  // raised again without privilege, so a child takes them. It leaves by _exit, which skips the
  // test program's exit handlers.
  pid_t child = ::fork();
  if (child == 0) {
    disableCrashDumps();
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace iw::platform
