/*
 * Builds the process's single Settings value on the first call.
 */
#include "core/settings.h"

namespace iw {

Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace iw
