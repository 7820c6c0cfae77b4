#include "server/instance.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/platform.h"

namespace iw::server {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLocalPrefix = "http://127.0.0.1:";
std::atomic<bool> wroteInstanceFile{false};

// The port of an address "http://127.0.0.1:<port>/", or 0.
int localPort(const std::string& address) {
  if (!address.starts_with(kLocalPrefix)) return 0;
  std::string_view rest = std::string_view(address).substr(kLocalPrefix.size());
  if (rest.ends_with("/")) rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 5 || rest.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  int port = std::stoi(std::string(rest));
  return port <= 65535 ? port : 0;
}

// GETs the page of whatever serves on `port`, waiting at most `limit` for
// each part of the exchange, and stops once the headers are in: `seen` gets
// them. Success when they came, else what failed (Connection: nothing
// listens there).
httplib::Error pageHeaders(int port, std::chrono::milliseconds limit,
                           const std::function<void(const httplib::Response&)>& seen) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(limit);
  cli.set_read_timeout(limit);
  cli.set_write_timeout(limit);
  bool answered = false;
  auto res = cli.Get(
      "/",
      [&](const httplib::Response& r) {
        answered = true;
        seen(r);
        return false;  // only the headers matter
      },
      [](const char*, size_t) { return false; });
  return answered ? httplib::Error::Success : res.error();
}

}  // namespace

fs::path instanceFile() { return platform::programFolder() / "running-at.txt"; }

InstanceText parseInstanceText(std::string_view text) {
  text = text::trimmed(text);
  InstanceText out;
  auto nl = text.find('\n');
  out.address = std::string(text::trimmed(text.substr(0, nl)));
  if (nl != std::string_view::npos) {
    std::string_view rest = text.substr(nl + 1);
    out.token = std::string(text::trimmed(rest.substr(0, rest.find('\n'))));
  }
  return out;
}

RunningCopy alreadyRunning() {
  RunningCopy out;
  // A folder that is not this user's alone (made first by another user in a
  // shared temporary folder) is not read either.
  auto file = instanceFile();
  if (!platform::makePrivateDir(file.parent_path())) return out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parseInstanceText(ss.str());
  out.address = parsed.address;
  out.token = parsed.token;
  int port = localPort(out.address);
  if (port == 0) return out;

  std::string app;
  auto answer = pageHeaders(port, std::chrono::seconds(2), [&](const httplib::Response& r) {
    out.version = r.get_header_value("X-Inkwren-Version");
    app = r.get_header_value("X-Inkwren-App");
  });
  out.running = answer == httplib::Error::Success && app == "1";
  return out;
}

// POSTs an empty JSON body to `path` of the copy on `port` with its token,
// waiting 3 seconds at most for each part of the exchange.
httplib::Result postToCopy(int port, const std::string& token, const char* path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(std::chrono::seconds(3));
  cli.set_read_timeout(std::chrono::seconds(3));
  cli.set_write_timeout(std::chrono::seconds(3));
  return cli.Post(path, httplib::Headers{{"X-Inkwren", token}}, "{}", "application/json");
}

// True while something on `port` still takes connections.
bool takesConnections(int port) {
  return pageHeaders(port, std::chrono::milliseconds(300), [](const httplib::Response&) {}) !=
         httplib::Error::Connection;
}

void takeOver(const std::string& address, const std::string& token) {
  if (token.empty()) return;
  int port = localPort(address);
  if (port == 0) return;
  if (!postToCopy(port, token, "/api/quit")) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The old copy removes its instance file before it stops listening. On a
  // busy computer it can still be on its way out after the 400 ms; writing
  // our file before it is gone would let its removal race with our write.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (takesConnections(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string runningCopyPage(const std::string& address, const std::string& token) {
  int port = localPort(address);
  if (port == 0 || token.empty()) return address;
  auto res = postToCopy(port, token, "/api/launch");
  if (!res || res->status != 200) return address;
  auto answer = nlohmann::json::parse(res->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_string()) return address;
  const std::string code = answer["code"];
  if (code.empty() || code.find_first_not_of("0123456789abcdef") != std::string::npos) return address;
  return address + "?launch=" + code;
}

void writeInstanceFile(const std::string& address, const std::string& token) {
  if (platform::writePrivateFile(instanceFile(), address + "\n" + token + "\n")) wroteInstanceFile = true;
}

void removeInstanceFile() {
  if (!wroteInstanceFile) return;
  // A newer copy may have taken over and written its own file meanwhile.
  fs::path file = instanceFile();
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  in.close();
  if (parseInstanceText(ss.str()).token != settings().token) return;
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace iw::server
