// The named constants of a parameter file (its CONSTANTS section).
#pragma once

#include "TestBase/source/tbtypes.h"

namespace ParamFile_n {

struct PfConstants_s {
  ui32 errRecMin = 0;
  bool present = false;  // the file defines err_rec_min
};

}  // namespace ParamFile_n
