// The local server's own figures:
//   1. start of the process to listening (connect succeeds), over N starts;
//   2. resident memory of the idle serving program after a page load and pings;
//   3. /api/ping latency on a kept-alive connection while six idle kept-alive
//      connections and two silent streamed answers are open, against the same
//      pings with nothing else open (server in this process, same code);
//   4. /api/ping throughput with 8 concurrent kept-alive clients against the
//      real program, and against a default cpp-httplib server as the peer.
//
// usage: build/bench/frame [STARTS] [SECONDS]
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <thread>

#include "core/settings.h"
#include "program_fixture.h"
#include "server/serve.h"

using namespace iw::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kToken = "benchbenchbenchbenchbenchbench00";

bool canConnect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A "Name:   123 kB" figure of a /proc file, or -1.
long procKiB(const std::string& file, const std::string& name) {
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// Resident KiB of a process by what is mapped (a library, the program, the
// heap, anonymous memory), largest first, from /proc/PID/smaps.
std::vector<std::pair<long, std::string>> rssByMapping(const std::string& proc) {
  std::map<std::string, long> by;
  std::istringstream in(slurp(proc + "/smaps"));
  std::string current = "[anonymous]";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Rss:")) {
      by[current] += std::atol(line.c_str() + 4);
      continue;
    }
    // A mapping's line: "start-end perms offset dev inode [name]".
    auto dash = line.find('-');
    if (dash == std::string::npos || line.find_first_not_of("0123456789abcdef") != dash) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, name;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, name);
    current = name.empty() ? "[anonymous]" : fs::path(name).filename().string();
  }
  std::vector<std::pair<long, std::string>> out;
  for (auto& [name, kib] : by)
    if (kib > 0) out.emplace_back(kib, name);
  std::sort(out.rbegin(), out.rend());
  return out;
}

double pct(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Pings over one kept-alive client; returns the latencies in ms.
std::vector<double> pingLatencies(int port, int count) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as browsers do
  httplib::Headers h{{"X-Inkwren", kToken}};
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    auto r = c.Post("/api/ping", h, "{}", "application/json");
    if (!r || r->status != 200) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

// Calls per second with `clients` kept-alive clients for `seconds`.
double throughput(int port, int clients, int seconds, bool token) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false}, failed{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i)
    ts.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      httplib::Headers h;
      if (token) h.emplace("X-Inkwren", kToken);
      while (!stop) {
        auto r = c.Post("/api/ping", h, "{}", "application/json");
        if (!r || r->status != 200) {
          failed = true;
          return;
        }
        ++done;
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  return failed ? -1 : static_cast<double>(done) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 20;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
  Home home;

  // 1 and 2: the real program.
  std::vector<double> startMs;
  long rss = -1, pss = -1;
  std::vector<std::pair<long, std::string>> byMapping;
  for (int i = 0; i < starts; ++i) {
    int port = freePort();
    auto t0 = Clock::now();
    Program p(home, {"-no-browser", "-addr", "127.0.0.1:" + std::to_string(port)},
              {"INKWREN_TOKEN=" + kToken});
    while (!canConnect(port)) {
      if (Clock::now() - t0 > 10s || !p.running()) {
        std::fprintf(stderr, "program did not listen:\n%s\n", p.log().c_str());
        return 1;
      }
      std::this_thread::sleep_for(200us);
    }
    startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == starts - 1) {
      httplib::Client c("127.0.0.1", port);
      c.Get("/", {{"Cookie", p.session()}});  // the page as the launched browser loads it
      c.Get("/fonts/inter.woff2");
      pingLatencies(port, 50);
      std::this_thread::sleep_for(1s);
      const std::string proc = "/proc/" + std::to_string(p.pid());
      rss = procKiB(proc + "/status", "VmRSS");
      pss = procKiB(proc + "/smaps_rollup", "Pss");
      byMapping = rssByMapping(proc);
      std::printf("throughput, 8 clients, %d s: program %.0f pings/s", seconds,
                  throughput(port, 8, seconds, true));
      // The peer: cpp-httplib as it comes, one ping handler.
      httplib::Server plain;
      plain.Post("/api/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"ok\":true}\n", "application/json");
      });
      int peerPort = plain.bind_to_any_port("127.0.0.1");
      std::thread serving([&] { plain.listen_after_bind(); });
      std::printf(", default cpp-httplib server %.0f pings/s\n", throughput(peerPort, 8, seconds, false));
      plain.stop();
      serving.join();
    }
  }
  double median = pct(startMs, 0.5);
  std::printf("start to listening over %d starts: median %.1f ms, max %.1f ms\n", starts, median,
              startMs.back());
  std::printf("idle resident memory: RSS %ld KiB (goal <= 8192), PSS %ld KiB\n", rss, pss);
  std::printf("  by mapping (RSS KiB):\n");
  for (auto& [kib, name] : byMapping) std::printf("  %7ld  %s\n", kib, name.c_str());

  // 3: ping latency under the page's own load, server in this process.
  iw::settings().token = kToken;
  iw::server::Router r;
  r.api("/api/ping", [](const iw::server::Request&, iw::server::Response& res) {
    iw::server::writeJSON(res, nlohmann::json{{"ok", true}});
  });
  r.api("/api/stream", [](const iw::server::Request&, iw::server::Response& res) {
    iw::server::streamAnswer(res, [](const iw::Context& ctx, iw::server::LineWriter& w) {
      w.line("LOG|started");
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      cv.wait_for(l, ctx.stop, 60s, [] { return false; });
    });
  });
  iw::server::HttpServer server(std::move(r));
  if (!server.listen("127.0.0.1:0")) return 1;
  std::thread serving([&] { (void)server.serve(); });
  int port = server.port();

  auto quiet = pingLatencies(port, 2000);
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
    idle.back()->set_keep_alive(true);
    idle.back()->Post("/api/ping", {{"X-Inkwren", kToken}}, "{}", "application/json");
  }
  // Two streamed answers, open and silent, read up to their first line.
  std::vector<int> streams;
  const std::string streamReq = "POST /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Inkwren: " + kToken + "\r\nContent-Length: 2\r\n\r\n{}";
  for (int i = 0; i < 2; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    ::send(s, streamReq.data(), streamReq.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    while (got.find("LOG|started") == std::string::npos) {
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) return 1;
      got.append(buf, static_cast<size_t>(n));
    }
    streams.push_back(s);
  }
  std::this_thread::sleep_for(200ms);
  auto loaded = pingLatencies(port, 2000);
  if (quiet.empty() || loaded.empty()) return 1;
  auto report = [](const char* what, std::vector<double>& v) {
    double p50 = pct(v, 0.5), p99 = pct(v, 0.99);
    std::printf("ping latency, %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", what, p50, p99, v.back());
  };
  report("nothing else open", quiet);
  report("6 idle kept-alive + 2 streams open", loaded);
  for (int s : streams) ::close(s);
  idle.clear();
  server.stop();
  serving.join();
  return 0;
}
