// The field Sun drives add: page 37h.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_SUN[] = {
    ZKV_MP_FIELD(MP37_EIM_e, 0x37, 0x00, 2, 0, 1, "EIM"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_SUN) == kMPFldTbl_SUNRows + 1 && mpRowCount(MPFldTbl_SUN) == kMPFldTbl_SUNRows);

namespace {
const CMPRegisterTbl kRegistrar(MPFldTbl_SUN);
}  // namespace
