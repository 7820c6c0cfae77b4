/*
 * Builds the step records for setting up and looking after AppLoad and hands them out by
 * reference. The first call of a step or list accessor builds the whole set from the compile-time
 * download settings and the named scripts; later calls read the same constant records. The single
 * steps are filled first, then the set-up and repair lists are put together from copies of them.
 */
#include "care/steps.h"

#include <algorithm>

#include "tablet/scripts.h"

#ifndef INKWREN_VELLUM_BOOTSTRAP_URL
// A build may define any of these macros itself; the value here applies only when it hasn't.
#define INKWREN_VELLUM_BOOTSTRAP_URL \
  "https://github.com/vellum-dev/vellum-cli/releases/download/v0.3.2/bootstrap.sh"
#endif
#ifndef INKWREN_VELLUM_BOOTSTRAP_SHA256
// Belongs to the script at the bootstrap URL, so a build that overrides one must override the
// other to match.
#define INKWREN_VELLUM_BOOTSTRAP_SHA256 "7b0deebc81b28a7d74d95c85e99a4a0a0f6ecaa5b9edb6b858ac61405978ebb9"
#endif
#ifndef INKWREN_VELLUM_APK_RELEASES
#define INKWREN_VELLUM_APK_RELEASES "https://github.com/vellum-dev/apk-tools/releases/download"
#endif
#ifndef INKWREN_VELLUM_KEY_URL
#define INKWREN_VELLUM_KEY_URL \
  "https://raw.githubusercontent.com/vellum-dev/vellum/main/keys/packages.rsa.pub"
#endif
#ifndef INKWREN_ONLINE_URL
#define INKWREN_ONLINE_URL "https://github.com"
#endif

namespace iw::care {
namespace {

using std::chrono::seconds;

// The lists own copies of the steps, not references, so changing a single step after the lists are
// made would not reach them.
struct records {
  step online, vellum, match, appload, force, files, tripletap, prepare, start, restart, stock, takeover;
  std::vector<step> setup, setupForce, repair;
};

// The order of assignment matters: restart borrows from start, and the lists copy the single
// steps, so a step assigned after the lists would stand in them empty, with no script and a zero
// timeout.
records build() {
  const auto dl = buildDownloadSettings();
  records r;
  r.online = {
      "Checking the tablet is online",
      tablet::script("care", "online", {{"IW_ONLINE_URL", std::string(dl.onlineURL)}}),
      "The tablet has no internet connection. Keep it plugged in with the USB cable, connect it to Wi-Fi in "
      "the tablet's settings, then try again.",
      seconds(30), false};
  r.vellum = {"Installing the package manager",
              tablet::script("care", "vellum",
                             {{"IW_BOOTSTRAP_URL", std::string(dl.bootstrapURL)},
                              {"IW_BOOTSTRAP_SHA256", std::string(dl.bootstrapSHA256)},
                              {"IW_APK_RELEASES", std::string(dl.apkReleasesURL)},
                              {"IW_SIGNING_KEY_URL", std::string(dl.signingKeyURL)}}),
              "The package manager couldn't be installed. Check the tablet's Wi-Fi and try again.",
              seconds(300), false};
  r.match = {
      "Matching AppLoad to the tablet's software", tablet::script("care", "match"),
      "AppLoad couldn't be matched to this tablet software. This usually means AppLoad doesn't support it "
      "yet, which takes a few days after a tablet update. Your apps are still on the tablet. Try again "
      "later, or switch back to the previous software version.",
      seconds(600), false};
  r.appload = {
      "Installing AppLoad", tablet::script("care", "appload"),
      "AppLoad couldn't be installed. This usually means it doesn't support your tablet's software version "
      "yet.",
      seconds(600), false};
  r.force = {"Installing AppLoad anyway (not yet approved by Vellum for this software)",
             tablet::script("care", "force"),
             "AppLoad couldn't be installed anyway. Check the tablet's Wi-Fi and try again.", seconds(600),
             false};
  r.files = {"Checking AppLoad's files", tablet::script("care", "files"),
             "AppLoad's files couldn't be restored. Check the tablet's Wi-Fi and try again.", seconds(300),
             false};
  r.tripletap = {
      "Turning on the triple-press to start AppLoad", tablet::script("care", "tripletap"),
      "The triple-press couldn't be added. AppLoad still works: use Start AppLoad in this installer "
      "after a restart.",
      seconds(300), false};
  r.prepare = {"Preparing the tablet's interface (can take a few minutes; the screen may look frozen)",
               tablet::script("care", "prepare"),
               "The preparation didn't finish. Make sure the tablet is unlocked and awake, then try again.",
               seconds(600), false};
  r.start = {"Starting AppLoad and checking it runs cleanly", tablet::script("care", "start"),
             "AppLoad didn't start. Restart the tablet, reconnect and try again.", seconds(900), true};
  // Reads start's hint and timeout, so it must follow that assignment; before it they would be
  // empty and zero.
  r.restart = {"Restarting AppLoad with the update", tablet::script("care", "restart"), r.start.hint,
               r.start.timeout, true};
  r.stock = {"Restarting the tablet's screen without AppLoad", tablet::script("care", "stock"),
             "Couldn't switch AppLoad off. Check the tablet is still plugged in and awake, then try again.",
             seconds(120), false};
  r.takeover = {"Checking whether Vellum supports AppLoad on this software now",
                tablet::script("care", "takeover"),
                "Couldn't check with Vellum. Check the tablet's Wi-Fi and try again.", seconds(600), false};
  // The online check precedes the steps that need the connection, and start comes last, after the
  // files and the prepared interface it relies on.
  r.setup = {r.online, r.vellum, r.match, r.appload, r.files, r.tripletap, r.prepare, r.start};
  // Differs from setup only in having force in appload's place.
  r.setupForce = {r.online, r.vellum, r.match, r.force, r.files, r.tripletap, r.prepare, r.start};
  // Leaves out installing the package manager, and runs takeover where setup installs AppLoad.
  r.repair = {r.online, r.match, r.takeover, r.files, r.tripletap, r.prepare, r.start};
  return r;
}

// A function-local static is built on the first call, just once even when threads race, and
// doesn't depend on the initialisation order of other source files.
const records& all() {
  static const records r = build();
  return r;
}

}  // namespace

// Filled by position, and every field is a string_view, so a swapped pair would still compile;
// keep the order of the struct. The default values are string literals, so the views need no
// owner.
downloadSettings buildDownloadSettings() {
  return {INKWREN_VELLUM_BOOTSTRAP_URL, INKWREN_VELLUM_BOOTSTRAP_SHA256, INKWREN_VELLUM_APK_RELEASES,
          INKWREN_VELLUM_KEY_URL, INKWREN_ONLINE_URL};
}

const step& onlineStep() { return all().online; }
const step& vellumStep() { return all().vellum; }
const step& matchStep() { return all().match; }
const step& apploadStep() { return all().appload; }
const step& forceStep() { return all().force; }
const step& filesStep() { return all().files; }
const step& tripletapStep() { return all().tripletap; }
const step& prepareStep() { return all().prepare; }
const step& startStep() { return all().start; }
const step& restartStep() { return all().restart; }
const step& stockStep() { return all().stock; }
const step& takeoverStep() { return all().takeover; }
const std::vector<step>& setupSteps() { return all().setup; }
const std::vector<step>& setupForceSteps() { return all().setupForce; }
const std::vector<step>& repairSteps() { return all().repair; }

// Compares the whole name, case included: "rm2" is found, "rm" and "RM2" are not.
bool isCorePackage(std::string_view name) {
  return std::ranges::find(corePackages, name) != corePackages.end();
}

}  // namespace iw::care
