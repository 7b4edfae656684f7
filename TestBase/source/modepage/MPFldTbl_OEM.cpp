// The page 00h fields of OEM drives.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

// The first eight rows cover byte 2 completely, from bit 7 down to bit 0; the last two take the
// top bits of byte 3. The C3 table describes byte 3 bit 7 too, under another code but with the
// same label, DAR.
ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_OEM[] = {
    ZKV_MP_FIELD(MP0_PM_e, 0x00, 0x00, 2, 7, 1, "PM"),
    ZKV_MP_FIELD(MP0_SSM_e, 0x00, 0x00, 2, 6, 1, "SSM"),
    ZKV_MP_FIELD(MP0_INQ_LEN_e, 0x00, 0x00, 2, 5, 1, "Inq Len"),
    ZKV_MP_FIELD(MP0_UNIT_ATTN_e, 0x00, 0x00, 2, 4, 1, "Unit Attn"),
    ZKV_MP_FIELD(MP0_DFUA_e, 0x00, 0x00, 2, 3, 1, "DFUA"),
    ZKV_MP_FIELD(MP0_ROUND_e, 0x00, 0x00, 2, 2, 1, "Round"),
    ZKV_MP_FIELD(MP0_STRICT_e, 0x00, 0x00, 2, 1, 1, "Strict"),
    ZKV_MP_FIELD(MP0_SCSI2_e, 0x00, 0x00, 2, 0, 1, "SCSI-2"),
    ZKV_MP_FIELD(MP0_DAR_e, 0x00, 0x00, 3, 7, 1, "DAR"),
    ZKV_MP_FIELD(MP0_SELF_SEEK_e, 0x00, 0x00, 3, 6, 1, "Self Seek"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_OEM) == kMPFldTbl_OEMRows + 1 && mpRowCount(MPFldTbl_OEM) == kMPFldTbl_OEMRows);

namespace {
// Registered behind IBM and OEM2, and ahead of EMC alone among the listed tables.
const CMPRegisterTbl kRegistrar(MPFldTbl_OEM);
}  // namespace
