// Checked narrowing of integers.
#pragma once

#include <cstdint>

namespace QyrUtils {

// Thrown when a value does not fit the narrower type.
struct CastingFailed {};

// The value as a signed 32-bit integer; throws CastingFailed outside
// -2147483648 to 2147483647.
std::int32_t toInt32Checked(std::int64_t value);

}  // namespace QyrUtils
