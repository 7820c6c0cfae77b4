#pragma once
// What differs between Windows and POSIX systems: folders, opening the
// browser, private files, and the few socket calls the HTTP server makes
// itself. One implementation file per platform, chosen by CMake. (The saved
// login's secret store is added here as well.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/net.h"

namespace iw::platform {

/// The user's configuration folder (Windows: roaming application data;
/// elsewhere $XDG_CONFIG_HOME, else ~/.config); nothing when unknown.
std::optional<std::filesystem::path> configDir();

/// The system's temporary folder.
std::filesystem::path tempDir();

/// The program's own private folder ("Inkwren Installer" in the
/// configuration folder, else in the temporary folder), made when missing.
std::filesystem::path programFolder();

/// Creates a folder and its missing parents, owner-only where new.
Status makePrivateDir(const std::filesystem::path& dir);

/// Writes `text` to `file`, replacing it, readable and writable by the owner only.
Status writePrivateFile(const std::filesystem::path& file, const std::string& text);

/// The full path of the running program's executable; nothing when unknown.
std::optional<std::filesystem::path> executablePath();

/// Opens the default browser on `url` and waits for the opener to end
/// (Windows: rundll32 url.dll,FileProtocolHandler; elsewhere xdg-open).
Status openBrowser(const std::string& url);

/// Prepares the process: broken pipes do not end it, sockets are usable.
void initProcess();

/// Fills `out` with `size` bytes from the system's cryptographic random
/// source (Linux: getrandom; Windows: BCryptGenRandom); false when it fails.
/// Tokens and launch codes come from here rather than from OpenSSL, whose
/// random generator would load and initialise most of libcrypto at start.
bool randomBytes(void* out, std::size_t size);

/// The program's arguments after its name, in UTF-8 (Windows: from the
/// wide command line, so that names outside the ANSI code page survive).
std::vector<std::string> programArguments(int argc, char** argv);

/// An environment variable's value in UTF-8; nothing when it is not set.
std::optional<std::string> environmentValue(std::string_view name);

/// Whether the log goes to a file as well (Windows: a program without a
/// console has nowhere else to show it).
bool keepsLogFile();

// ---- sockets (the HTTP server's own connection loop; closing is in net.h) -----

/// Options of the listening socket: reusable address after a restart, but a
/// port that another program listens on stays taken.
void setListenerOptions(Socket s);

/// Sends small writes at once (each line of a streamed answer) instead of
/// holding them back until the previous one is acknowledged.
void setNoDelay(Socket s);

/// Waits until the socket can be read (or written, when `write`); > 0 ready,
/// 0 after `timeoutMs`, < 0 on error.
int pollSocket(Socket s, bool write, int timeoutMs);

/// Reads or writes up to n bytes; the count, 0 at end of stream, < 0 on error.
long recvSome(Socket s, char* buf, std::size_t n);
long sendSome(Socket s, const char* buf, std::size_t n);

/// True when the peer has closed the connection or it failed; pending unread
/// data is left in place.
bool peerGone(Socket s);

/// The address and port of either end ("127.0.0.1", "::1").
void socketAddress(Socket s, bool peer, std::string& ip, int& port);

/// The text of the last socket or system error.
std::string lastErrorText();

}  // namespace iw::platform
