// The page 00h fields most OEM drives add to the OEM ones: the JIT bits and DIC.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_OEM2[] = {
    ZKV_MP_FIELD(MP0_JIT3_e, 0x00, 0x00, 4, 3, 1, "JIT3"),
    ZKV_MP_FIELD(MP0_JIT2_e, 0x00, 0x00, 4, 2, 1, "JIT2"),
    ZKV_MP_FIELD(MP0_JIT1_e, 0x00, 0x00, 4, 1, 1, "JIT1"),
    ZKV_MP_FIELD(MP0_JIT0_e, 0x00, 0x00, 4, 0, 1, "JIT0"),
    ZKV_MP_FIELD(MP0_JIT_ALL_e, 0x00, 0x00, 4, 3, 4, "JIT ALL"),
    ZKV_MP_FIELD(MP0_DIC_e, 0x00, 0x00, 7, 7, 1, "DIC"),
    ZKV_MP_FIELD(MP0_WRITE_TO_VERIFY_DIC_e, 0x00, 0x00, 7, 6, 1, "Write to Write Verify DIC"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_OEM2) == kMPFldTbl_OEM2Rows + 1 && mpRowCount(MPFldTbl_OEM2) == kMPFldTbl_OEM2Rows);

namespace {
const CMPRegisterTbl kRegistrar(MPFldTbl_OEM2);
}  // namespace
