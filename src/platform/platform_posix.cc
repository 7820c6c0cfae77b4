// POSIX (Linux) implementation of the platform layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Answers the program's needs with Linux calls: user folders, private files, the browser, random
// bytes, arguments and sockets. Private files rest on two calls: makePrivateDir builds or narrows
// the folder, and writePrivateFile checks that folder again before it opens a file in it. The
// socket helpers keep no state and work on the caller's descriptor. When a read or write fails,
// its cause stays in errno for lastErrorText, so no other system call may come between the two.
extern char** environ;

namespace iw::platform {
namespace fs = std::filesystem;

std::optional<fs::path> configDir() {
  // Only an absolute XDG_CONFIG_HOME counts; with a relative value such as conf, HOME decides
  // instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return std::nullopt;
}

std::optional<fs::path> executablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

fs::path tempDir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

namespace {

// A folder that only this user can use: a real folder (not a link), owned by
// this user, with no rights for anyone else. Another user who made it first
// (in a shared temporary folder) would read what is written into it.
Status checkPrivateDir(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a good folder still fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(Error::internal("folder " + dir.string() + ": " + std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(Error::internal("folder " + dir.string() + " is not a folder"));
  if (st.st_uid != ::geteuid())
    return fail(Error::internal("folder " + dir.string() + " belongs to another user"));
  // Mode 0750 leaves 050 here and is refused; 0700 leaves 0 and passes.
  if ((st.st_mode & 077) != 0)
    return fail(Error::internal("folder " + dir.string() + " can be used by other users"));
  return {};
}

}  // namespace

Status makePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    // is_directory follows links, so a linked parent folder is accepted; the lstat checks below
    // look only at the last folder.
    if (fs::is_directory(built, ec)) continue;
    // EEXIST is no failure, because another process may create the same folder between the test
    // above and this call.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(Error::internal("create folder " + built.string() + ": " + std::strerror(errno)));
  }
  // An older folder of this user's with wider rights is narrowed; one that
  // is a link or belongs to someone else is refused.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    ::chmod(dir.c_str(), 0700);
  // The result of chmod is not looked at, because this check fails if the rights are still too
  // wide.
  return checkPrivateDir(dir);
}

Status writePrivateFile(const fs::path& file, const std::string& text) {
  // Only into a private folder, and never through a link.
  if (auto st = checkPrivateDir(file.parent_path().empty() ? fs::path(".") : file.parent_path()); !st)
    return fail(Error::internal("write " + file.string() + ": " + st.error().text));
  // The mode 0600 applies only to a file created here; an older one keeps its rights until the
  // fchmod below.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::internal("write " + file.string() + ": " + std::strerror(errno)));
  struct stat st {};
  // An older file may have had wider permissions.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return fail(Error::internal("write " + file.string() + ": not a private file of this user"));
  }
  size_t done = 0;
  // write may take only part of the text: if it takes 6 of 10 bytes, done becomes 6 and the next
  // call sends the last 4.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is copied before close, which may change errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return fail(Error::internal("write " + file.string() + ": " + err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(Error::internal("write " + file.string() + ": " + std::strerror(errno)));
  return {};
}

Status openBrowser(const std::string& url) {
  std::string prog = "xdg-open";
  // The address is a single argument and no shell reads it, so characters such as & and ; have no
  // special meaning.
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's own chatter is not the program's log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawnp returns the error number, which is why the message uses rc and not errno.
  int rc = posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(Error::internal("start xdg-open: " + std::string(std::strerror(rc))));
  int status = 0;
  // Blocks until xdg-open ends, and collects its status so that no zombie process stays behind.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fail(Error::internal("wait for xdg-open: " + std::string(std::strerror(errno))));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(Error::internal("xdg-open failed"));
  return {};
}

// By default, writing to a closed pipe or socket ends the process; ignored, the write fails with
// EPIPE instead.
void initProcess() { ::signal(SIGPIPE, SIG_IGN); }

bool randomBytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop moves on by n. After false, the
    // buffer may be partly filled.
    ssize_t n = ::getrandom(at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::optional<std::string> environmentValue(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. A variable set to
  // nothing gives an empty string, not nullopt.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

void setListenerOptions(Socket s) {
  int yes = 1;
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool keepsLogFile() { return false; }

void setNoDelay(Socket s) {
  int yes = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

int pollSocket(Socket s, bool write, int timeoutMs) {
  pollfd p{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // poll reports a descriptor that is not open as an event, with rc 1; without this test it would
  // look ready.
  if (rc > 0 && (p.revents & POLLNVAL)) return -1;
  return rc;
}

long recvSome(Socket s, char* buf, std::size_t n) {
  ssize_t r;
  do {
    r = ::recv(static_cast<int>(s), buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

long sendSome(Socket s, const char* buf, std::size_t n) {
  ssize_t r;
  do {
    r = ::send(static_cast<int>(s), buf, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool peerGone(Socket s) {
  pollfd p{static_cast<int>(s), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  // MSG_PEEK leaves the byte in place for the next recvSome. Waiting data means the peer is not
  // yet counted as gone.
  ssize_t r = ::recv(static_cast<int>(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) return true;
  if (r < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;
}

void socketAddress(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  // A failed call leaves ip empty and port -1; so does an address that is neither IPv4 nor IPv6.
  port = -1;
  if (rc != 0) return;
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

std::string lastErrorText() { return std::strerror(errno); }

}  // namespace iw::platform
