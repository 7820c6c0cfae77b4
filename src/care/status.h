#pragma once
// The tablet status: the inspection script, the parsing of its key=value
// output and the derivation of every field and problem.
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace iw::care {

/// AppLoad's six core files, relative to the xovi folder, in order.
inline constexpr std::array<std::string_view, 6> coreFiles = {"xovi.so",
                                                              "start",
                                                              "stock",
                                                              "rebuild_hashtable",
                                                              "extensions.d/appload.so",
                                                              "extensions.d/qt-resource-rebuilder.so"};

/// The tablet's state as the page sees it.
struct TabletStatus {
  std::string machine;
  std::string os;
  bool supported = false;
  bool appload = false;
  bool running = false;
  bool vellum = false;
  bool needsRepair = false;
  std::vector<std::string> problems;
  bool crashed = false;
  std::string keep;
  std::string disk;
  std::string services;
};

/// The key=value lines of a script's output: cut at the first "=", value
/// trimmed, later keys replace earlier ones, lines without "=" ignored.
std::map<std::string, std::string> parseKeyValues(std::string_view output);

/// Derives the status record from the status script's output.
TabletStatus deriveStatus(std::string_view output);

/// The status record as JSON, keys in declared order.
nlohmann::ordered_json toJson(const TabletStatus& s);

/// The status script with its osv and core-files fragments, written with the
/// default tablet folders (before tabletScript).
std::string statusScript();

/// Runs the status script on the tablet and derives the record.
Result<TabletStatus> status(const Context& ctx);

/// The status as an answer's keys: {"status": the record}.
Result<nlohmann::ordered_json> statusAnswer(const Context& ctx);

}  // namespace iw::care
