// Windows process hardening.
#include <windows.h>

#include "platform/harden.h"

// MinGW's werapi.h does not compile on its own; the one call needed, from
// kernel32, is declared here.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace iw::platform {
namespace {
constexpr DWORD kWerNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
}  // namespace

void disableCrashDumps() {
  // Error reports of a crash leave the heap out: it holds the token and the
  // tablet password. No crash dialog either, for a program without a window.
  WerSetFlags(kWerNoHeap);
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void raiseDescriptorLimit() {}

}  // namespace iw::platform
