/*
 * Turns the text printed by the partition scripts into a picture of both partitions, a switch
 * decision and JSON. deriveOsInfo does the deciding and leaves appload blank; readOsInfo fills
 * that in through apploadAnswer before toJson writes the result. switchError covers the other
 * direction, choosing the user's message when a switch script has failed. Everything here works on
 * text already fetched and runs nothing on the tablet.
 */
#include "versions/os.h"

#include <charconv>

#include "care/status.h"
#include "core/text.h"
#include "core/version.h"

namespace iw::versions {
namespace {

int partitionNumber(const std::string& text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number: empty text, "2x" or an overflowing value gives 0, which
  // deriveOsInfo rejects as a partition.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

bool paperProFamily(std::string_view machine) {
  for (std::string_view name : {"Ferrari", "Chiappa", "Tatsu"})
    if (machine.find(name) != std::string_view::npos) return true;
  return false;
}

}  // namespace

osInfo deriveOsInfo(std::string_view output) {
  auto kv = care::parseKeyValues(output);
  auto value = [&](const char* key) -> std::string {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
  };

  osInfo info;
  // Only 1 counts as pending; 7 is handled apart below and leaves this false.
  info.updatePending = value("swu") == "1";
  int running = partitionNumber(value("running"));
  // Returns with parts unset, which toJson writes as null and readOsInfo takes as the sign to ask
  // nothing more.
  if (running != 2 && running != 3) {
    info.reason = "Couldn't tell which software version is running.";
    return info;
  }
  int other = running == 2 ? 3 : 2;
  const std::string runVersion = value("runver");
  // An update being written: whatever the other partition holds is not a version yet.
  const bool writing = value("swu") == "7";
  const std::string otherVersion = writing ? std::string() : value("otherver");
  // From 3.22 the eMMC boot partition names the next start; below, root_part.
  int next = running;
  // An unreadable running version skips this branch and goes by bootpart. For example, 3.20 with
  // rootpart b gives 3, and 3.22 with bootpart 1 gives 2; an unknown value leaves the running
  // partition as next.
  if (cmpVersion(runVersion, kSwitchThreshold) < 0 && !runVersion.empty()) {
    auto root = value("rootpart");
    next = root == "a" ? 2 : root == "b" ? 3 : running;
  } else {
    auto boot = value("bootpart");
    next = boot == "1" ? 2 : boot == "2" ? 3 : running;
  }
  // A pending update overrides what the boot setting says.
  if (info.updatePending) next = other;

  info.parts.emplace();
  for (int n : {2, 3}) {
    info.parts->push_back(osPart{.label = n == 2 ? "A" : "B",
                                 .number = n,
                                 .version = n == running ? runVersion : otherVersion,
                                 .running = n == running,
                                 .nextBoot = n == next,
                                 .appload = ""});
  }

  // The first obstacle in this order supplies the reason. Writing is tested before the empty
  // version because it blanks otherVersion itself, and would otherwise be reported as an
  // unreadable partition.
  if (!paperProFamily(value("machine"))) {
    info.reason = "Switching versions is only available on the Paper Pro family.";
  } else if (writing) {
    info.reason = kWritingReason;
  } else if (otherVersion.empty()) {
    info.reason =
        "The other partition doesn't hold a software version that can be read, so there is nothing to switch "
        "to.";
  } else if (cmpVersion(runVersion, kSwitchThreshold) < 0 || cmpVersion(otherVersion, kSwitchThreshold) < 0) {
    info.reason = "Switching is only offered between software versions 3.22 and newer.";
  } else if (info.updatePending) {
    info.reason = "The tablet is in the middle of installing an update. Let it finish and restart first.";
  } else {
    info.canSwitch = true;
  }
  return info;
}

std::string apploadAnswer(std::string_view output) {
  auto t = text::trimmed(output);
  // The whole trimmed output has to match, so OK among other text counts as no answer.
  if (t == "OK") return "yes";
  if (t == "BAD") return "no";
  return "";
}

nlohmann::ordered_json toJson(const osInfo& info) {
  nlohmann::ordered_json j;
  if (info.parts) {
    j["parts"] = nlohmann::ordered_json::array();
    for (const auto& p : *info.parts) {
      j["parts"].push_back({{"label", p.label},
                            {"number", p.number},
                            {"version", p.version},
                            {"running", p.running},
                            {"nextBoot", p.nextBoot},
                            {"appload", p.appload}});
    }
  } else {
    j["parts"] = nullptr;
  }
  j["updatePending"] = info.updatePending;
  j["canSwitch"] = info.canSwitch;
  if (!info.reason.empty()) j["reason"] = info.reason;
  return j;
}

Error switchError(std::string_view output) {
  if (output.find("WRITING") != std::string_view::npos) return Error::user(std::string(kWritingReason));
  if (output.find("UNHEALTHY") != std::string_view::npos)
    return Error::user(
        "The other software version didn't pass its safety check, so nothing was changed. The tablet will "
        "keep "
        "starting the version it runs now.");
  std::string text = "Couldn't change which version starts next, so nothing was changed. ";
  text += text::trimmed(output);
  // Trimmed again because empty output would leave the sentence's trailing space.
  return Error::user(std::string(text::trimmed(text)));
}

}  // namespace iw::versions
