// Windows implementation of the platform layer.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h must come before windows.h.
#include <shlobj.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace iw::platform {
namespace fs = std::filesystem;
namespace {

// Does the platform layer's work with Win32 and Winsock calls. Text is UTF-16 on the system's
// side, so arguments, variables and the browser command pass through win::widen or win::narrow on
// their way. initProcess starts Winsock and must run before the socket functions, which turn the
// caller's Socket into a SOCKET here. Error codes belong to the thread and are overwritten by
// later calls, so each has to be read straight after the call that failed.
SOCKET sock(Socket s) { return static_cast<SOCKET>(s); }

}  // namespace

std::optional<fs::path> configDir() {
  PWSTR path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path) != S_OK) {
    // The shell's buffer is the caller's to free even when the call fails.
    if (path) CoTaskMemFree(path);
    return std::nullopt;
  }
  fs::path out(path);
  CoTaskMemFree(path);
  return out;
}

fs::path tempDir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path(L"C:\\Windows\\Temp") : p;
}

Status makePrivateDir(const fs::path& dir) {
  // A folder in the user's profile is the user's own by its inherited rights.
  std::error_code ec;
  // A folder that already exists is not an error: ec stays clear and the call succeeds.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::internal("create folder " + dir.string() + ": " + ec.message()));
  return {};
}

Status writePrivateFile(const fs::path& file, const std::string& text) {
  // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
  // replaces older content.
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(Error::internal("write " + file.string() + ": " + win::systemText(GetLastError())));
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Read before CloseHandle, which may overwrite the error code.
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok || written != text.size())
    return fail(Error::internal("write " + file.string() + ": " + win::systemText(err)));
  return {};
}

std::optional<std::filesystem::path> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves
    // that the path is whole.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    // The buffer doubles from 260 characters (260, 520, 1040 and so on) and the search gives up
    // after a try with 33280.
    if (buf.size() > 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

Status openBrowser(const std::string& url) {
  // CreateProcessW may write into the command line, so it must be a modifiable buffer and not a
  // literal.
  std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + win::widen(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return fail(Error::internal("start rundll32: " + win::systemText(GetLastError())));
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts as a failure, so that a GetExitCodeProcess that fails is not taken for success.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  // The thread and process handles are separate, and both stay open until closed here.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (code != 0) return fail(Error::internal("rundll32 ended with status " + std::to_string(code)));
  return {};
}

void initProcess() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

bool randomBytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // The length parameter is a 32-bit ULONG, so larger requests go in pieces of at most 1 GiB:
    // 2.5 GiB takes three rounds.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    // With the system-preferred generator, the algorithm handle has to be null.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    at += n;
    size -= n;
  }
  return true;
}

// The ANSI argv and getenv lose every character outside the system's code
// page; the wide command line and environment keep them.
std::vector<std::string> programArguments(int, char**) {
  int n = 0;
  // The array and its strings are one block, freed by the single LocalFree below. If the call
  // fails, the result is an empty list.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; wide && i < n; ++i) out.push_back(win::narrow(wide[i]));
  if (wide) LocalFree(wide);
  return out;
}

std::optional<std::string> environmentValue(std::string_view name) {
  std::wstring key = win::widen(std::string(name));
  // Clears an older error, so that ERROR_ENVVAR_NOT_FOUND below can only come from this lookup.
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call counts the terminator and the second does not: for abc, n is 4 and got is 3, so
  // resize drops the spare character.
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  if (got >= n) return std::string();  // changed in between: too rare to chase
  value.resize(got);
  return win::narrow(value.c_str());
}

bool keepsLogFile() { return true; }

void setListenerOptions(Socket s) {
  // Without this, another program could bind the same port and take calls.
  BOOL yes = TRUE;
  setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void setNoDelay(Socket s) {
  BOOL yes = TRUE;
  setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

int pollSocket(Socket s, bool write, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = sock(s);
  p.events = write ? POLLOUT : POLLRDNORM;
  int rc = WSAPoll(&p, 1, timeoutMs);
  // A socket that is not valid comes back as an event, not as a failed call, so it is turned into
  // -1 here.
  if (rc > 0 && (p.revents & POLLNVAL)) return -1;
  return rc;
}

long recvSome(Socket s, char* buf, std::size_t n) {
  // recv takes an int length; the cap keeps a large n from turning negative. The caller may get
  // fewer bytes than it asked for.
  return recv(sock(s), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
}

long sendSome(Socket s, const char* buf, std::size_t n) {
  return send(sock(s), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
}

bool peerGone(Socket s) {
  WSAPOLLFD p{};
  p.fd = sock(s);
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  u_long pending = 0;
  // FIONREAD tells how many bytes wait without taking them, so recvSome still gets them.
  if (ioctlsocket(sock(s), FIONREAD, &pending) != 0) return true;
  if (pending > 0) return false;
  // Readable with nothing to read: the peer has closed its side.
  char c;
  int r = recv(sock(s), &c, 1, MSG_PEEK);
  return r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

void socketAddress(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  int rc = peer ? getpeername(sock(s), reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(sock(s), reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  // Stays -1, with ip empty, when the call fails or the address is neither IPv4 nor IPv6.
  port = -1;
  if (rc != 0) return;
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

std::string lastErrorText() {
  int wsa = WSAGetLastError();
  // A Winsock error comes first; the general Win32 code is used only when that is zero.
  return win::systemText(wsa ? static_cast<DWORD>(wsa) : GetLastError());
}

}  // namespace iw::platform
