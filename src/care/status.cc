/*
 * Turns the status script's key=value text into a TabletStatus, and that into JSON. deriveStatus
 * first copies the plain facts, and goes on to look for problems only when AppLoad is there;
 * needsRepair follows from the problem list. The order of the checks matters, since the interface
 * check depends on no problem having been found before it.
 */
#include "care/status.h"

#include <charconv>
#include <cstdint>

#include "core/text.h"
#include "tablet/scripts.h"

namespace iw::care {
namespace {

/// A decimal integer with an optional sign; 0 when the text is not one.
std::int64_t decimalOrZero(std::string_view s) {
  // from_chars takes a minus sign but no plus, so "+5" loses its plus first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text makes the whole value invalid: "12h" gives 0, not 12.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return 0;
  return v;
}

constexpr std::int64_t keepFreshSeconds = 12 * 60 * 60;

}  // namespace

std::map<std::string, std::string> parseKeyValues(std::string_view output) {
  std::map<std::string, std::string> kv;
  text::forEachLine(output, [&](std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    kv[std::string(line.substr(0, eq))] = std::string(text::trimmed(line.substr(eq + 1)));
  });
  return kv;
}

TabletStatus deriveStatus(std::string_view output) {
  auto kv = parseKeyValues(output);
  auto value = [&](const char* key) -> const std::string& {
    // Static because the lambda returns a reference, which must outlive the call when the key is
    // missing.
    static const std::string empty;
    auto it = kv.find(key);
    return it == kv.end() ? empty : it->second;
  };
  auto flag = [&](const char* key) { return value(key) == "1"; };

  TabletStatus s;
  s.machine = value("machine");
  s.os = value("os");
  s.disk = value("disk");
  s.services = value("svc");
  s.supported = value("arch") == "aarch64";
  s.appload = flag("appload") || flag("apppkg");
  s.running = flag("running");
  s.vellum = flag("vellum");
  s.crashed = flag("crashed");
  if (!s.appload) return s;

  if (!value("keepos").empty() && value("keepos") == s.os) s.keep = s.os;
  auto age = decimalOrZero(value("keepage"));
  // An age of 43199 is still fresh, 43200 is not; a fresh keep holds back the software-changed
  // problem below.
  bool keepFresh = !s.keep.empty() && age >= 0 && age < keepFreshSeconds;

  const std::string& vos = value("vos");
  bool softwareChanged = s.vellum && !vos.empty() && !s.os.empty() && vos != s.os;
  if (softwareChanged && !keepFresh) {
    s.problems.push_back("The tablet's software changed from " + vos + " to " + s.os + ".");
  } else if (flag("reenable")) {
    s.problems.push_back("Files the last tablet update removed need restoring.");
  }
  if (!value("missing").empty()) s.problems.push_back("Some of AppLoad's files are missing.");
  // Looked at only when nothing above was found. With os "3.2", a built of "3.1" raises the
  // problem, while an empty built does not as long as hashtab is 1.
  if (s.problems.empty() && !s.os.empty()) {
    const std::string& built = value("built");
    if (!flag("hashtab") || (!built.empty() && built != s.os)) {
      s.problems.push_back("The tablet's interface needs preparing for software " + s.os + ".");
    }
  }
  // Placed after the interface check, so an unfinished add-on check does not hide that problem.
  if (flag("held")) s.problems.push_back("A check of your add-ons didn't finish.");
  s.needsRepair = !s.problems.empty();
  return s;
}

nlohmann::ordered_json toJson(const TabletStatus& s) {
  nlohmann::ordered_json j;
  j["machine"] = s.machine;
  j["os"] = s.os;
  j["supported"] = s.supported;
  j["appload"] = s.appload;
  j["running"] = s.running;
  j["vellum"] = s.vellum;
  j["needsRepair"] = s.needsRepair;
  // Set explicitly so that an empty list is written as [] and not null.
  j["problems"] = nlohmann::ordered_json::array();
  for (const auto& p : s.problems) j["problems"].push_back(p);
  j["crashed"] = s.crashed;
  j["keep"] = s.keep;
  j["disk"] = s.disk;
  j["services"] = s.services;
  return j;
}

std::string statusScript() { return tablet::script("care", "status"); }

}  // namespace iw::care
