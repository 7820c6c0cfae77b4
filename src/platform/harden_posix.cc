// POSIX (Linux) process hardening.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/harden.h"

namespace iw::platform {

void disableCrashDumps() {
  // A core file would hold the token and the tablet password. Not dumpable
  // also keeps other programs of the same user from tracing this one.
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void raiseDescriptorLimit() {
  rlimit lim{};
  // Room above the server's connection cap for the tablet link and files;
  // nothing here waits with select(), so descriptors above 1024 are safe.
  constexpr rlim_t kWanted = 8192;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWanted) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace iw::platform
