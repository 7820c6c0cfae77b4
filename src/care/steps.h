#pragma once
// The step records of setting AppLoad up and looking after it, and the lists
// the stream routes run.
#include <array>
#include <string_view>
#include <vector>

#include "care/step.h"

namespace iw::care {

const step& onlineStep();     ///< the tablet reaches the internet
const step& vellumStep();     ///< Vellum installed from its checked bootstrap
const step& matchStep();      ///< Vellum's packages matched to the tablet software
const step& apploadStep();    ///< AppLoad installed through Vellum
const step& forceStep();      ///< AppLoad installed without Vellum's approval
const step& filesStep();      ///< AppLoad's core files in place
const step& tripletapStep();  ///< the triple-press switched on
const step& prepareStep();    ///< the interface hash table built
const step& startStep();      ///< AppLoad started and watched (detached)
const step& restartStep();    ///< AppLoad restarted after an update, when on (detached)
const step& stockStep();      ///< the normal screen back
const step& takeoverStep();   ///< an AppLoad installed anyway handed back to Vellum

const std::vector<step>& setupSteps();
const std::vector<step>& setupForceSteps();
const std::vector<step>& repairSteps();

/// The packages of AppLoad itself and of the tablet software, never offered
/// for removal.
inline constexpr std::array<std::string_view, 12> corePackages = {"xovi",
                                                                  "xovi-extensions",
                                                                  "qt-resource-rebuilder",
                                                                  "appload",
                                                                  "tripletap",
                                                                  "mount-utils",
                                                                  "remarkable-os",
                                                                  "rm1",
                                                                  "rm2",
                                                                  "rmpp",
                                                                  "rmppm",
                                                                  "rmppure"};

/// Whether name is one of corePackages.
bool isCorePackage(std::string_view name);

/// Where the set-up downloads from and what it checks (build settings).
struct downloadSettings {
  std::string_view bootstrapURL;     ///< Vellum's bootstrap script
  std::string_view bootstrapSHA256;  ///< its expected digest
  std::string_view apkReleasesURL;   ///< folder of apk-tools releases (the bootstrap names one)
  std::string_view signingKeyURL;    ///< Vellum's package signing key
  std::string_view onlineURL;        ///< the page the online check fetches
};
downloadSettings buildDownloadSettings();

}  // namespace iw::care
