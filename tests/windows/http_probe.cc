// A small HTTP/1.1 client for the Windows tests under Wine. The program
// serves only connections from processes of its own user, which it finds
// through the system's connection table; a client running under Wine is such
// a process, a Linux one is not.
//   http_probe [-i] [-s] [-m SECONDS] [-H 'Name: value']... [-d BODY] http://HOST:PORT/PATH
// Without -d it sends a GET, with -d a POST of BODY. It prints the body as
// it arrives (chunked answers decoded); -i prints the status line and the
// headers before it, -s only the status code; -m is the longest wait for
// more of the answer (120 s by default). Exit status 0 when an answer
// arrived, 1 otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
  bool head = false, statusOnly = false;
  int seconds = 120;
  std::vector<std::string> headers;
  std::string body, url;
  bool post = false;
};

// The answer as it is read from the socket: whole lines for the head and
// the chunk sizes, raw bytes for the body.
class Reader {
 public:
  Reader(SOCKET s, int idleSeconds) : s_(s), idle_(idleSeconds) {}
  // Reads whatever is there, waiting in naps of up to a second between
  // tries, up to the idle limit (-m). The socket is non-blocking and each try
  // is a recv, not a readiness check: a stream under Wine once waited out
  // its whole limit on a blocking recv, and again on one-second polls, while
  // the program went on (most likely readiness news lost in Wine); a recv
  // reads the socket itself.
  bool fill() {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(idle_);
    char buf[16384];
    for (;;) {
      int n = recv(s_, buf, sizeof buf, 0);
      if (n > 0) {
        data_.append(buf, n);
        return true;
      }
      if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      WSAPOLLFD p{s_, POLLRDNORM, 0};
      if (WSAPoll(&p, 1, 1000) < 0) return false;
    }
  }
  bool line(std::string& out) {
    for (;;) {
      if (auto nl = data_.find("\r\n", pos_); nl != std::string::npos) {
        out = data_.substr(pos_, nl - pos_);
        pos_ = nl + 2;
        return true;
      }
      if (!fill()) return false;
    }
  }
  // Up to `max` bytes (0: whatever is there); empty at the end.
  std::string some(size_t max) {
    if (pos_ == data_.size()) {
      data_.clear();
      pos_ = 0;
      if (!fill()) return {};
    }
    size_t n = data_.size() - pos_;
    if (max && n > max) n = max;
    std::string out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  SOCKET s_;
  int idle_;
  std::string data_;
  size_t pos_ = 0;
};

void emit(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

bool lower(const std::string& line, const char* name) {
  return _strnicmp(line.c_str(), name, strlen(name)) == 0;
}

int fetch(const Options& o) {
  if (o.url.rfind("http://", 0) != 0) return std::fprintf(stderr, "http_probe: only http:// addresses\n"), 2;
  std::string rest = o.url.substr(7);
  std::string hostPort = rest.substr(0, rest.find('/'));
  std::string path = hostPort.size() < rest.size() ? rest.substr(hostPort.size()) : "/";
  auto colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon),
              port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);

  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0)
    return std::fprintf(stderr, "http_probe: unknown host %s\n", host.c_str()), 1;
  SOCKET s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  int rc = connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen));
  freeaddrinfo(res);
  if (rc != 0) return std::fprintf(stderr, "http_probe: connect: %d\n", WSAGetLastError()), 1;

  std::string req = (o.post ? "POST " : "GET ") + path + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& h : o.headers) hasHost = hasHost || lower(h, "host:");
  if (!hasHost) req += "Host: " + hostPort + "\r\n";
  for (const auto& h : o.headers) req += h + "\r\n";
  if (o.post) req += "Content-Length: " + std::to_string(o.body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + o.body;
  for (size_t sent = 0; sent < req.size();) {
    int n = send(s, req.data() + sent, static_cast<int>(req.size() - sent), 0);
    if (n <= 0) return std::fprintf(stderr, "http_probe: send: %d\n", WSAGetLastError()), 1;
    sent += n;
  }

  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  Reader in(s, o.seconds);
  std::string line, status;
  if (!in.line(status)) return std::fprintf(stderr, "http_probe: no answer\n"), 1;
  bool chunked = false;
  long long length = -1;
  std::string head = status + "\n";
  while (in.line(line) && !line.empty()) {
    head += line + "\n";
    if (lower(line, "transfer-encoding:") && line.find("chunked") != std::string::npos) chunked = true;
    if (lower(line, "content-length:")) length = std::atoll(line.c_str() + 15);
  }
  if (o.statusOnly) {
    auto sp = status.find(' ');
    emit(sp == std::string::npos ? status : status.substr(sp + 1, 3));
    closesocket(s);
    return 0;
  }
  if (o.head) emit(head + "\n");
  if (chunked) {
    while (in.line(line)) {
      size_t size = std::strtoull(line.c_str(), nullptr, 16);
      if (size == 0) break;
      while (size > 0) {
        std::string part = in.some(size);
        if (part.empty()) break;
        emit(part);
        size -= part.size();
      }
      in.line(line);  // the CR LF after each chunk
    }
  } else {
    for (long long got = 0; length < 0 || got < length;) {
      std::string part = in.some(length < 0 ? 0 : static_cast<size_t>(length - got));
      if (part.empty()) break;
      emit(part);
      got += static_cast<long long>(part.size());
    }
  }
  closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the body byte for byte, no CR added
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "-i") {
      o.head = true;
    } else if (a == "-s") {
      o.statusOnly = true;
    } else if (a == "-m" && more) {
      o.seconds = std::atoi(argv[++i]);
    } else if (a == "-H" && more) {
      o.headers.emplace_back(argv[++i]);
    } else if (a == "-d" && more) {
      o.body = argv[++i];
      o.post = true;
    } else if (o.url.empty() && a.rfind('-', 0) != 0) {
      o.url = a;
    } else {
      std::fprintf(stderr, "usage: http_probe [-i] [-s] [-m SECONDS] [-H HEADER]... [-d BODY] URL\n");
      return 2;
    }
  }
  if (o.url.empty()) return std::fprintf(stderr, "http_probe: no address\n"), 2;
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  return fetch(o);
}
