// The page 00h fields of IBM drives.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

// Labels are not unique here, codes are: two rows are called PM, one at byte 5 bit 7 and one at
// byte 3 bit 7, and the latter shares its bit with ASDPE. Which row applies depends on the drive,
// so look fields up by code. The Self Seek code is also in the OEM table, and both DIC codes are
// in the OEM2 table, at the same positions.
ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_IBM[] = {
    ZKV_MP_FIELD(MP0_QPE_e, 0x00, 0x00, 2, 7, 1, "QPE"),
    ZKV_MP_FIELD(MP0_ARHES_e, 0x00, 0x00, 2, 0, 1, "ARHES"),
    ZKV_MP_FIELD(MP0_ASDPE_e, 0x00, 0x00, 3, 7, 1, "ASDPE"),
    ZKV_MP_FIELD(MP0_SELF_SEEK_e, 0x00, 0x00, 3, 6, 1, "Self Seek"),
    ZKV_MP_FIELD(MP0_CMDAC_e, 0x00, 0x00, 3, 5, 1, "CMDAC"),
    ZKV_MP_FIELD(MP0_RRNDE_e, 0x00, 0x00, 3, 1, 1, "RRNDE"),
    ZKV_MP_FIELD(MP0_CPE_e, 0x00, 0x00, 3, 0, 1, "CPE"),
    ZKV_MP_FIELD(MP0_PM_IBM_e, 0x00, 0x00, 5, 7, 1, "PM"),
    ZKV_MP_FIELD(MP0_P_PM_IBM_e, 0x00, 0x00, 3, 7, 1, "PM"),
    ZKV_MP_FIELD(MP0_DSN_e, 0x00, 0x00, 5, 5, 1, "DSN"),
    ZKV_MP_FIELD(MP0_FDD_e, 0x00, 0x00, 5, 4, 1, "FDD"),
    ZKV_MP_FIELD(MP0_CAEN_e, 0x00, 0x00, 5, 1, 1, "CAEN"),
    ZKV_MP_FIELD(MP0_ADCE_e, 0x00, 0x00, 8, 6, 1, "ADCE"),
    ZKV_MP_FIELD(MP0_TEMP_e, 0x00, 0x00, 9, 7, 8, "Temperature Threshold"),
    ZKV_MP_FIELD(MP0_CMD_AGE_e, 0x00, 0x00, 10, 7, 16, "Command Aging"),
    ZKV_MP_FIELD(MP0_QPE_RD_e, 0x00, 0x00, 12, 7, 8, "QPE Read Threshold"),
    ZKV_MP_FIELD(MP0_QPE_WR_e, 0x00, 0x00, 13, 7, 8, "QPE Write Threshold"),
    ZKV_MP_FIELD(MP0_DIC_e, 0x00, 0x00, 7, 7, 1, "DIC"),
    ZKV_MP_FIELD(MP0_WRITE_TO_VERIFY_DIC_e, 0x00, 0x00, 7, 6, 1, "Write to Write Verify DIC"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_IBM) == kMPFldTbl_IBMRows + 1 && mpRowCount(MPFldTbl_IBM) == kMPFldTbl_IBMRows);

namespace {
// Registered ahead of OEM2 and OEM, so a label lookup for the codes they share ends in this table.
const CMPRegisterTbl kRegistrar(MPFldTbl_IBM);
}  // namespace
