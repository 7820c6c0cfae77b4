#pragma once
// Process hardening done once at start: the token and the tablet password
// must not end up in a crash dump that a crash collector keeps or uploads,
// and the server may hold many connections.
namespace iw::platform {

/// No core file or crash-dump heap for this process (Linux: not dumpable,
/// core size limit 0; Windows: heap left out of error-report dumps).
void disableCrashDumps();

/// Raises the process's descriptor limit to what the system allows it
/// (POSIX; nothing to do on Windows).
void raiseDescriptorLimit();

}  // namespace iw::platform
