// The alternate capacities of a parameter file (its ALT_CAPACITY section): up to five
// {block size, capacity} entries.
#pragma once

#include "TestBase/source/tbtypes.h"

namespace ParamFile_n {

inline constexpr ui32 kMaxAltCapacities = 5;

struct AltCapacity_s {
  bool present = false;  // an entry was read
  ui32 count = 0;        // entries read
  ui16 blockSize[kMaxAltCapacities] = {};
  ui32 capacity[kMaxAltCapacities] = {};
};

}  // namespace ParamFile_n
