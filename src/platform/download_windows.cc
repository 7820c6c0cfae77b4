// HTTP and HTTPS downloads on Windows through WinHTTP: certificates are
// checked against the system's certificate store, redirects are followed
// (never from HTTPS down to HTTP), and the proxy is the system's.
#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/redirect.h"
#include "platform/download.h"
#include "platform/windows_text.h"

namespace iw::platform {
namespace {

// A server that sends nothing for this long is taken as gone.
constexpr int kReadTimeoutMs = 60 * 1000;
constexpr int kConnectTimeoutMs = 30 * 1000;

// Gives common failures a plain sentence and looks up the wording of the rest. Codes without any
// wording still come out as "error N".
std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate is not trusted (error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "no secure connection could be made with the server (error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    default:
      break;
  }
  char buf[512] = {0};
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system's table, so both places
  // are searched.
  HMODULE mod = GetModuleHandleW(L"winhttp.dll");
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     mod, code, 0, buf, sizeof buf, nullptr);
  std::string t(buf, n);
  // System messages end in a full stop and a line break, which would split the sentence: "Access
  // is denied.\r\n" for code 5 becomes "Access is denied (error 5)".
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.'))
    t.pop_back();
  return t.empty() ? "error " + std::to_string(code) : t + " (error " + std::to_string(code) + ")";
}

// The three WinHTTP handles of one request, closed in order. Closing them
// from another thread also ends a call that waits on them, which is how a
// cancelled context stops the download.
class Handles {
 public:
  ~Handles() { close(); }
  // Called by the watcher thread and by the destructor. The lock and the reset to null make sure
  // that each handle is closed once, whichever comes first; children go before the session they
  // belong to.
  void close() {
    std::lock_guard g(mu_);
    for (HINTERNET* h : {&request, &connection, &session}) {
      if (*h) WinHttpCloseHandle(*h);
      *h = nullptr;
    }
  }
  // Null until opened, so an early return closes just the handles that exist by then.
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;

 private:
  std::mutex mu_;
};

Error failure(const std::string& url, DWORD code) {
  return Error::internal("download " + url + ": " + errorText(code));
}

}  // namespace

// Opens the three handles, starts a watcher for the context, sends the request, checks the address
// reached and the status, and then reads the body in chunks. A cancelled context shows up as an
// ordinary WinHTTP error, because the watcher closed the handle, so the failure paths after that
// ask the context first.
Result<std::string> httpGet(const std::string& url, std::size_t maxBytes, const Context& ctx) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return fail(Error::internal("bad address: " + url));
  if (ctx.done()) return fail(Error::internal("download cancelled"));
  std::wstring wurl = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 asks for a pointer into wurl instead of a copy. The pieces have no terminator
  // of their own, so they are copied below by length, while wurl is still alive.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0)
    return fail(Error::internal("bad address: " + url));
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  // A fragment is not part of an HTTP request: "?a=1#top" is sent as "?a=1".
  if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
  if (path.empty()) path = L"/";
  path += extra;
  // Decides whether the request uses TLS; the port comes from the address, or is the scheme's
  // default.
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // Must be declared before the watcher, which holds a reference to it: locals are destroyed in
  // reverse order, so the watcher is stopped and joined before the handles go away.
  Handles h;
  h.session = WinHttpOpen(L"Inkwren Installer", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!h.session) return fail(failure(url, GetLastError()));
  // The four limits are for resolving the name, connecting, sending and receiving, in that order.
  // They apply to single steps, so a long download that keeps moving is not cut off.
  WinHttpSetTimeouts(h.session, kConnectTimeoutMs, kConnectTimeoutMs, kReadTimeoutMs, kReadTimeoutMs);
  h.connection = WinHttpConnect(h.session, host.c_str(), parts.nPort, 0);
  if (!h.connection) return fail(failure(url, GetLastError()));
  h.request = WinHttpOpenRequest(h.connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!h.request) return fail(failure(url, GetLastError()));
  // Redirects: never from https down to plain http (WinHTTP's default, set
  // here so that it stays so).
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(h.request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  // The context's end closes the handles, which ends any call waiting on them.
  std::jthread watcher([&h, ctx](std::stop_token own) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_callback wake(own, [&] { cv.notify_all(); });
    if (!ctx.waitUntil(cv, lock, [&] { return own.stop_requested(); })) h.close();
  });
  auto cancelled = [&] { return ctx.done(); };

  if (!WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr)) {
    // Read at once, since a later call could overwrite the thread's last error.
    DWORD err = GetLastError();
    if (cancelled()) return fail(Error::internal("download cancelled"));
    return fail(failure(url, err));
  }
  // Where the redirects led: never from another computer to this one.
  DWORD urlBytes = 0;
  // Asks for the size only: with no buffer the call fails by design but fills in urlBytes, so its
  // result is ignored.
  WinHttpQueryOption(h.request, WINHTTP_OPTION_URL, nullptr, &urlBytes);
  if (urlBytes > 0) {
    // The size is in bytes and a wchar_t takes two here, so 60 bytes make 30 characters.
    std::wstring finalUrl(urlBytes / sizeof(wchar_t), L'\0');
    if (WinHttpQueryOption(h.request, WINHTTP_OPTION_URL, finalUrl.data(), &urlBytes)) {
      std::string reached = win::narrow(finalUrl.c_str());
      // WinHTTP has followed the redirects by itself at this point, so the test is on the address
      // that answered, before any of its body is read. A download that began on this computer may
      // end on it.
      if (loopbackHost(hostOf(reached)) && !loopbackHost(hostOf(url)))
        return fail(Error::internal("refused a redirect to this computer: " + reached));
    }
  }
  DWORD status = 0, size = sizeof status;
  // The number flag makes WinHTTP write a DWORD instead of text. If the query fails, status stays
  // 0 and the answer is refused below.
  WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) return fail(Error::internal("download failed: " + std::to_string(status)));

  std::string body;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(h.request, buf, sizeof buf, &got)) {
      DWORD err = GetLastError();
      if (cancelled()) return fail(Error::internal("download cancelled"));
      return fail(failure(url, err));
    }
    // A successful read of zero bytes marks the end of the body.
    if (got == 0) break;
    // Tested before appending, so body never grows past maxBytes. With a limit of 100000, chunks
    // of 65536 and 34464 bytes fit exactly, and one more byte fails.
    if (body.size() + got > maxBytes) return fail(Error::internal("download too large"));
    body.append(buf, got);
    // Catches a context that ended while data kept arriving and no call failed, the last chunk
    // included.
    if (cancelled()) return fail(Error::internal("download cancelled"));
  }
  return body;
}

}  // namespace iw::platform
