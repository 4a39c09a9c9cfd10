/*
 * Joins the three version numbers with dots and appends the suffix as it is, so any separator must
 * be part of the suffix: 1, 2, 3 and "-beta" give "1.2.3-beta".
 */
#include <string>

#include "runtime/game_registry.h"

namespace runtime {

std::string SemVer::to_text(const SemVer& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + v.suffix;
}

}  // namespace runtime
