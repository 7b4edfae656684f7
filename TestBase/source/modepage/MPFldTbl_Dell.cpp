// The page 00h field Dell drives add to the OEM ones.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_Dell[] = {
    ZKV_MP_FIELD(MP0_UEAR_e, 0x00, 0x00, 2, 0, 1, "UEAR"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_Dell) == kMPFldTbl_DellRows + 1 && mpRowCount(MPFldTbl_Dell) == kMPFldTbl_DellRows);

namespace {
const CMPRegisterTbl kRegistrar(MPFldTbl_Dell);
}  // namespace
