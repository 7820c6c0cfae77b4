// The program's own folder, the same on every system: where the running
// copy's address, the saved login and the log file are kept.
#include <atomic>

#include "core/log.h"
#include "platform/platform.h"

namespace iw::platform {

std::filesystem::path programFolder() {
  auto base = configDir();
  std::filesystem::path dir = (base ? *base : tempDir()) / "Inkwren Installer";
  if (auto st = makePrivateDir(dir); !st) {
    // Said once: the folder is asked for on every start and check.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) logf("not using the folder {}: {}", dir.string(), st.error().text);
  }
  return dir;
}

}  // namespace iw::platform
