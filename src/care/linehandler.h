#pragma once
// Reads the output of a step's script line by line: relays every line to the
// stream and picks out the marker lines and Vellum's blocked-package lists.
#include <string>
#include <string_view>
#include <vector>

#include "care/step.h"

namespace iw::care {

/// What the line handler learns during one step; made fresh for every step.
struct stepScratch {
  std::vector<std::string> blocked;  ///< packages without a version for the software
  bool inBlock = false;              ///< inside Vellum's "have no version compatible" list
  bool crash = false;                ///< a "CRASHLOOP" line was seen
  std::string soft;                  ///< message of a soft failure ("SOFT|", "KEEP|")
  std::string failure;               ///< the message of a "FAIL|" line, shown if the step then fails
  bool hostKeys = false;             ///< a "HOSTKEYS|" line: the SSH host keys had to be put back
};

/// Handles one output line (without its line end) of a step's script.
void handleLine(std::string_view line, stepScratch& scratch, const emitter& emit);

}  // namespace iw::care
