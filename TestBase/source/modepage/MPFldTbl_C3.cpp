// The fields a drive has only when its vendor VPD page C3h announces them: the
// TAR bit of page 00h and the command aging threshold of page 0Ah.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_C3[] = {
    ZKV_MP_FIELD(MP0_TAR_e, 0x00, 0x00, 3, 7, 1, "DAR"),
    ZKV_MP_FIELD(MPA_CMD_AGING_THRESHOLD_e, 0x0A, 0x00, 10, 7, 16, "Command Aging Threshold"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_C3) == kMPFldTbl_C3Rows + 1 && mpRowCount(MPFldTbl_C3) == kMPFldTbl_C3Rows);

namespace {
const CMPRegisterTbl kRegistrar(MPFldTbl_C3);
}  // namespace
