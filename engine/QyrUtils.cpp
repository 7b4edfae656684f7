/*
 * Narrows integers by comparing in 64 bits first, so the cast cannot change the value.
 */
#include "engine/QyrUtils.h"

#include <limits>

namespace QyrUtils {

std::int32_t toInt32Checked(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    throw CastingFailed{};
  return static_cast<std::int32_t>(value);
}

}  // namespace QyrUtils
