/*
 * Checks that narrowing a 64-bit integer to 32 bits gives the value back unchanged inside the
 * signed range and throws CastingFailed outside it, with rows on both sides of each limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/QyrUtils.h"

namespace {

TEST(QyrUtils, ToInt32CheckedNarrowsOnlyInRange) {
  const struct {
    std::int64_t in;
    bool fits;
  } rows[] = {
      {0, true},
      {-1, true},
      {2147483647, true},
      {-2147483648LL, true},
      {2147483648LL, false},
      {-2147483649LL, false},
      {4294967295LL, false},  // not taken as an unsigned 32-bit value
      {4294967296LL, false},  // low 32 bits 0: must not wrap to 0
      {std::numeric_limits<std::int64_t>::max(), false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const auto& r : rows) {
    // Puts the input into the failure message, since one loop runs the whole table.
    SCOPED_TRACE(r.in);
    if (r.fits) {
      EXPECT_EQ(QyrUtils::toInt32Checked(r.in), r.in);
    } else {
      EXPECT_THROW(QyrUtils::toInt32Checked(r.in), QyrUtils::CastingFailed);
    }
  }
}

}  // namespace
