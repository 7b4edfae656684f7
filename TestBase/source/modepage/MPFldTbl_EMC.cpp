// The page 00h and page 24h fields of EMC Symmetrix drives.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

// Each row below gives code, page, sub page, byte, highest bit, width in bits and label. A field
// runs down from its highest bit and on into the next bytes: the 32-bit XOR Delay at byte 22 takes
// bytes 22 to 25, right behind the 16-bit Rebuild Delay. The error types follow a pattern: type 1
// is hidden by bit 1 of byte 4, type 4 by bit 7, type 5 by bit 1 of byte 5, and the ASC of type n
// is byte 5 + n, so type 8 has byte 13.
ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_EMC[] = {
    ZKV_MP_FIELD(MP0_BOP_e, 0x00, 0x00, 2, 7, 1, "Bypass Other Port"),
    ZKV_MP_FIELD(MP0_RPT0315_e, 0x00, 0x00, 2, 5, 1, "0315 Report Enabled"),
    ZKV_MP_FIELD(MP0_FDB_DIS_e, 0x00, 0x00, 3, 7, 1, "FDB Fault Disabled"),
    ZKV_MP_FIELD(MP0_LVM_e, 0x00, 0x00, 3, 5, 1, "Low Voltage Margin"),
    ZKV_MP_FIELD(MP0_NZBB_DIS_e, 0x00, 0x00, 3, 4, 1, "NonZero BB Credit Disabled"),
    ZKV_MP_FIELD(MP0_BG_DIS_e, 0x00, 0x00, 3, 3, 1, "Background Activity Disabled"),
    ZKV_MP_FIELD(MP0_RAND_e, 0x00, 0x00, 3, 2, 1, "Randomizer Mode"),
    ZKV_MP_FIELD(MP0_SAE_e, 0x00, 0x00, 3, 1, 1, "Show All Errors"),
    ZKV_MP_FIELD(MP0_RD_RETRIES_e, 0x00, 0x00, 3, 0, 1, "Read Retries"),
    ZKV_MP_FIELD(MP0_HET4_e, 0x00, 0x00, 4, 7, 1, "Hide Error Type 4"),
    ZKV_MP_FIELD(MP0_HET3_e, 0x00, 0x00, 4, 5, 1, "Hide Error Type 3"),
    ZKV_MP_FIELD(MP0_HET2_e, 0x00, 0x00, 4, 3, 1, "Hide Error Type 2"),
    ZKV_MP_FIELD(MP0_HET1_e, 0x00, 0x00, 4, 1, 1, "Hide Error Type 1"),
    ZKV_MP_FIELD(MP0_HET8_e, 0x00, 0x00, 5, 7, 1, "Hide Error Type 8"),
    ZKV_MP_FIELD(MP0_HET7_e, 0x00, 0x00, 5, 5, 1, "Hide Error Type 7"),
    ZKV_MP_FIELD(MP0_HET6_e, 0x00, 0x00, 5, 3, 1, "Hide Error Type 6"),
    ZKV_MP_FIELD(MP0_HET5_e, 0x00, 0x00, 5, 1, 1, "Hide Error Type 5"),
    ZKV_MP_FIELD(MP0_ASC1_e, 0x00, 0x00, 6, 7, 8, "ASC for Error Type 1"),
    ZKV_MP_FIELD(MP0_ASC2_e, 0x00, 0x00, 7, 7, 8, "ASC for Error Type 2"),
    ZKV_MP_FIELD(MP0_ASC3_e, 0x00, 0x00, 8, 7, 8, "ASC for Error Type 3"),
    ZKV_MP_FIELD(MP0_ASC4_e, 0x00, 0x00, 9, 7, 8, "ASC for Error Type 4"),
    ZKV_MP_FIELD(MP0_ASC5_e, 0x00, 0x00, 10, 7, 8, "ASC for Error Type 5"),
    ZKV_MP_FIELD(MP0_ASC6_e, 0x00, 0x00, 11, 7, 8, "ASC for Error Type 6"),
    ZKV_MP_FIELD(MP0_ASC7_e, 0x00, 0x00, 12, 7, 8, "ASC for Error Type 7"),
    ZKV_MP_FIELD(MP0_ASC8_e, 0x00, 0x00, 13, 7, 8, "ASC for Error Type 8"),
    ZKV_MP_FIELD(MP0_HPQT_e, 0x00, 0x00, 16, 7, 16, "High Priority Queue Timer"),
    ZKV_MP_FIELD(MP0_LPQT_e, 0x00, 0x00, 18, 7, 16, "Low Priority Queue Timer"),
    ZKV_MP_FIELD(MP24_LOG_MODE_e, 0x24, 0x00, 2, 0, 1, "Log Mode"),
    ZKV_MP_FIELD(MP24_MAX_XDWRT_RD_SZ_e, 0x24, 0x00, 4, 7, 32, "Max XDWRITE-READ Size"),
    ZKV_MP_FIELD(MP24_MAX_XPWRT_SZ_e, 0x24, 0x00, 8, 7, 32, "Max XPWRITE Size"),
    ZKV_MP_FIELD(MP24_MAX_REGEN_SZ_e, 0x24, 0x00, 12, 7, 32, "Max Regen Size"),
    ZKV_MP_FIELD(MP24_MAX_REBUILD_RD_SZ_e, 0x24, 0x00, 16, 7, 32, "Max Rebuild Read Size"),
    ZKV_MP_FIELD(MP24_REBUILD_DELAY_e, 0x24, 0x00, 20, 7, 16, "Rebuild Delay"),
    ZKV_MP_FIELD(MP24_XOR_DELAY_e, 0x24, 0x00, 22, 7, 32, "XOR Delay"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_EMC) == kMPFldTbl_EMCRows + 1 && mpRowCount(MPFldTbl_EMC) == kMPFldTbl_EMCRows);

namespace {
// Constructing this object registers the table, and the unnamed namespace lets each table file use
// the same object name. The table comes last in the registry's order, so a label for the same code
// in another listed table would be found first. A new row also needs kMPFldTbl_EMCRows raised, or
// the static_assert above stops the build.
const CMPRegisterTbl kRegistrar(MPFldTbl_EMC);
}  // namespace
