/*
 * Thin forwards to tablet::script: careScript fixes the area to "care", areaScript takes it from
 * the caller.
 */
#include "care/scripts.h"

#include "tablet/scripts.h"

namespace iw::care {

std::string areaScript(std::string_view area, std::string_view name) { return tablet::script(area, name); }

std::string careScript(std::string_view name) { return tablet::script("care", name); }

}  // namespace iw::care
