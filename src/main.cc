// Inkwren Installer: reads its settings, makes sure one copy serves the
// user, listens on the loopback interface, opens the browser on its page
// and serves until it is told to quit or stays idle too long.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "apps/backup_routes.h"
#include "core/log.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/token.h"
#include "platform/harden.h"
#include "platform/platform.h"
#include "server/instance.h"
#include "server/launch.h"
#include "server/lifecycle.h"
#include "server/routes.h"
#include "server/serve.h"

using namespace iw;

namespace {

// Says where to go: `url` is an address with a one-time launch code, which
// works once, so saying it is no lasting secret.
void sayAddress(const std::string& url) { logf("open this address in your browser: {}", url); }

// Opens the browser on `url`; says it when there is no browser to open.
void openBrowserOrSay(const std::string& url) {
  if (!platform::openBrowser(url)) sayAddress(url);
}

// Largest size of the log file before it is rotated.
constexpr std::uintmax_t kLogFileBytes = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  platform::initProcess();
  platform::disableCrashDumps();  // a core file would hold the token and the tablet password
  platform::raiseDescriptorLimit();
  if (platform::keepsLogFile()) logToFile(platform::programFolder() / "inkwren-installer.log", kLogFileBytes);
  StartUp start = parseStartUp(platform::programArguments(argc, argv), platform::environmentValue);
  if (start.exitNow) {
    std::fputs(start.message.c_str(), stderr);
    return *start.exitNow;
  }
  settings() = start.settings;
#ifdef INKWREN_PROGRAM_VERSION
  settings().version = INKWREN_PROGRAM_VERSION;  // a test build with another version text
#endif
  if (settings().token.empty()) settings().token = makeToken();
  if (settings().token.empty()) {
    logLine("cannot read the system's random source");
    return 1;
  }
  const bool browser = !start.options.noBrowser;

  if (browser) {
    auto running = server::alreadyRunning();
    if (running.running && running.version == settings().version) {
      openBrowserOrSay(server::runningCopyPage(running.address, running.token));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return 0;
    }
    if (running.running) server::takeOver(running.address, running.token);
  }

  if (int n = apps::removeRestoreLeftovers(); n > 0)
    logf("removed {} temporary file(s) that an earlier run left behind", n);
  server::HttpServer http(server::routes());
  if (auto st = http.listen(start.options.addr); !st) {
    logLine(st.error().text);
    return 1;
  }
  const std::string address = "http://" + http.address() + "/";
  logf("Inkwren Installer is running at {}", address);

  if (browser) {
    server::writeInstanceFile(address, settings().token);
    server::startIdleWatcher();
    std::thread([url = server::launchAddress(address)] { openBrowserOrSay(url); }).detach();
  } else {
    sayAddress(server::launchAddress(address));
  }

  auto served = http.serve();
  logLine(served ? "serving stopped" : served.error().text);
  return 1;
}
