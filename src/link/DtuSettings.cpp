/*
 * Hands out one process-wide link settings value, built with its defaults on first use.
 */
#include "link/DtuSettings.h"

namespace krt {

TzLinkSettings& LinkSettings() {
  static TzLinkSettings settings;
  return settings;
}

}  // namespace krt
