// The real program against clients that try to wear it down, each figure
// beside the same figure with nothing else going on:
//   1. /api/ping latency (a fresh connection per ping, as a page after a
//      reload, and a kept-alive one), threads and resident memory, idle;
//   2. the same while 2,000 connections are opened and held idle;
//   3. the same while 200 connections trickle one header byte a second;
//   4. a burst of 64 connections each sending a ping at once: the slowest;
//   5. an 8 MB request line, 3 million headers, a Range of 1,000 ranges and
//      a 100 MB JSON body: the answers and the memory afterwards.
// Fails when a ping takes more than 50 ms at the 99th percentile (or 10 ms
// more than with nothing else going on, on a busy machine), or threads
// or memory grow without bound (more than 64 threads, 64 MB).
//
// usage: build/bench/server_abuse [TRICKLE-SECONDS]
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "program_fixture.h"

using namespace iw::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kToken = "abuseabuseabuseabuseabuseabuse00";

int dial(int port) {
  int s = dialLoopback(port);
  if (s < 0) return -1;
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

long procValue(pid_t pid, const std::string& name) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

std::string pingRequest(int port) {
  return "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Inkwren: " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

// Reads until `want` arrived; false on close, error or 5 s.
bool readUntil(int s, const std::string& want, std::string* got = nullptr) {
  std::string buf;
  char b[65536];
  auto end = Clock::now() + 5s;
  while (buf.find(want) == std::string::npos) {
    pollfd p{s, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) break;
    buf.append(b, static_cast<size_t>(n));
  }
  if (got) *got = buf;
  return buf.find(want) != std::string::npos;
}

// One ping on s; its time in ms, or -1.
double pingOn(int s, int port) {
  auto req = pingRequest(port);
  auto t0 = Clock::now();
  if (::send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return -1;
  if (!readUntil(s, "{\"ok\":true}")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
  std::vector<double> fresh, kept;
  long threads = 0, rssKiB = 0;
  int failed = 0;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// `count` pings on fresh connections and on one kept-alive connection.
Figures measure(Program& p, int count) {
  Figures f;
  int port = p.port();
  int kept = dial(port);
  for (int i = 0; i < count; ++i) {
    int s = dial(port);
    double ms = s < 0 ? -1 : pingOn(s, port);
    if (s >= 0) ::close(s);
    ms < 0 ? ++f.failed : (f.fresh.push_back(ms), 0);
    ms = kept < 0 ? -1 : pingOn(kept, port);
    ms < 0 ? ++f.failed : (f.kept.push_back(ms), 0);
    std::this_thread::sleep_for(20ms);
    f.threads = std::max(f.threads, procValue(p.pid(), "Threads"));
    f.rssKiB = std::max(f.rssKiB, procValue(p.pid(), "VmRSS"));
  }
  if (kept >= 0) ::close(kept);
  return f;
}

// The latency goal: 50 ms at the 99th percentile; on a machine so busy that
// pings with nothing else going on miss it too, 10 ms over that baseline.
double goalMs = 50;

bool report(const char* name, const Figures& f) {
  double worst = std::max(pct(f.fresh, 0.99), pct(f.kept, 0.99));
  std::printf(
      "%-34s ping fresh p50 %6.2f p99 %6.2f ms | kept p50 %6.2f p99 %6.2f ms | failed %d | threads %ld | RSS "
      "%.1f MB\n",
      name, pct(f.fresh, 0.5), pct(f.fresh, 0.99), pct(f.kept, 0.5), pct(f.kept, 0.99), f.failed, f.threads,
      f.rssKiB / 1024.0);
  return f.failed == 0 && worst >= 0 && worst <= goalMs && f.threads <= 64 && f.rssKiB <= 64 * 1024;
}

// Sends `request` and returns the status line of the answer, or what happened.
std::string statusOf(int port, const std::string& request) {
  int s = dial(port);
  if (s < 0) return "no connection";
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n =
        ::send(s, request.data() + sent, std::min<size_t>(request.size() - sent, 1 << 20), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string got;
  readUntil(s, "\r\n\r\n", &got);
  ::close(s);
  auto eol = got.find("\r\n");
  std::string line =
      eol == std::string::npos ? (got.empty() ? "closed" : got.substr(0, 40)) : got.substr(0, eol);
  return line + " (sent " + std::to_string(sent >> 20) + " of " + std::to_string(request.size() >> 20) +
         " MB)";
}

}  // namespace

int main(int argc, char** argv) {
  const int trickleSeconds = argc > 1 ? std::atoi(argv[1]) : 20;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 16384);
  ::setrlimit(RLIMIT_NOFILE, &lim);

  Program p({{"INKWREN_TOKEN", kToken}});
  if (!p.ok()) {
    std::fprintf(stderr, "%s\n", p.error.c_str());
    return 1;
  }
  const int port = p.port();
  auto base = measure(p, 100);
  bool ok = report("1. idle", base);
  double baseP99 = std::max(pct(base.fresh, 0.99), pct(base.kept, 0.99));
  if (baseP99 + 10 > goalMs) {
    goalMs = baseP99 + 10;
    std::printf("   (busy machine: the goal is the idle p99 + 10 ms = %.1f ms)\n", goalMs);
  }

  // 2. 2,000 connections opened and held, never sending a byte.
  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    int s = dial(port);
    if (s >= 0) idle.push_back(s);
  }
  ok = report("2. 2,000 idle connections held", measure(p, 100)) && ok;
  for (int s : idle) ::close(s);
  idle.clear();

  // 3. 200 connections trickling a header byte a second, reconnecting when closed.
  std::atomic<bool> stop{false};
  std::atomic<long> reconnects{0};
  std::thread trickler([&] {
    std::vector<int> conns(200, -1);
    while (!stop) {
      for (auto& s : conns) {
        if (s < 0) {
          s = dial(port);
          const char* start = "GET / HTTP/1.1\r\nX-Slow: ";
          if (s >= 0) ::send(s, start, std::strlen(start), MSG_NOSIGNAL);
          ++reconnects;
        } else if (::send(s, "a", 1, MSG_NOSIGNAL) != 1) {
          ::close(s);
          s = -1;
        }
      }
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
    for (int s : conns)
      if (s >= 0) ::close(s);
  });
  Figures trickle;
  for (auto end = Clock::now() + std::chrono::seconds(trickleSeconds); Clock::now() < end;) {
    auto f = measure(p, 10);
    trickle.fresh.insert(trickle.fresh.end(), f.fresh.begin(), f.fresh.end());
    trickle.kept.insert(trickle.kept.end(), f.kept.begin(), f.kept.end());
    trickle.failed += f.failed;
    trickle.threads = std::max(trickle.threads, f.threads);
    trickle.rssKiB = std::max(trickle.rssKiB, f.rssKiB);
  }
  stop = true;
  trickler.join();
  ok = report("3. 200 tricklers (1 byte/s)", trickle) && ok;
  std::printf("   trickling connections made: %ld (each cut at the head deadline)\n", reconnects.load());

  // 4. A burst of 64 connections, each with a ping, at once.
  {
    std::vector<int> burst;
    auto req = pingRequest(port);
    auto t0 = Clock::now();
    for (int i = 0; i < 64; ++i) {
      int s = dial(port);
      if (s >= 0) ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
      burst.push_back(s);
    }
    int answered = 0;
    for (int s : burst) answered += s >= 0 && readUntil(s, "{\"ok\":true}");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("4. burst of 64 pings                all answered after %.1f ms (%d of 64)\n", ms, answered);
    ok = ok && answered == 64 && ms < 500;
    for (int s : burst) ::close(s);
  }

  // 5. Oversized requests.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string manyHeaders = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 3000000; ++i) manyHeaders += "X: y\r\n";
  std::string ranges = "GET / HTTP/1.1\r\n" + host + "Range: bytes=0-";
  for (int i = 0; i < 1000; ++i) ranges += ",0-";
  ranges += "\r\n\r\n";
  std::printf("5. 8 MB request line                %s\n",
              statusOf(port, "GET /" + std::string(8 << 20, 'a') + " HTTP/1.1\r\n" + host + "\r\n").c_str());
  std::printf("   3,000,000 headers                %s\n", statusOf(port, manyHeaders).c_str());
  std::printf("   100 MB JSON body                 %s\n",
              statusOf(port, "POST /api/ping HTTP/1.1\r\n" + host + "X-Inkwren: " + kToken +
                                 "\r\nContent-Length: 104857600\r\n\r\n" + std::string(100 << 20, ' '))
                  .c_str());
  {
    int s = dial(port);
    ::send(s, ranges.data(), ranges.size(), MSG_NOSIGNAL);
    std::string got;
    readUntil(s, "</html>", &got);
    ::close(s);
    std::printf("   Range of 1,000 ranges on \"/\"     %s, %zu bytes answered\n",
                got.substr(0, got.find("\r\n")).c_str(), got.size());
  }
  ok = report("   after the oversized requests", measure(p, 50)) && ok;
  std::printf("%s\n", ok ? "server_abuse: within its goals" : "server_abuse: FAILED its goals");
  return ok ? 0 : 1;
}
