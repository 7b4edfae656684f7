// The fields HP drives add to page 09h.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

// Byte 13 of the page is described bit by bit, with no row for bits 2 and 1; byte 14 is one
// whole-byte count, and byte 15 has rows for its low four bits only.
ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_HP[] = {
    ZKV_MP_FIELD(MP9_HP7_e, 0x09, 0x00, 13, 7, 1, "HP7"),
    ZKV_MP_FIELD(MP9_HP6_e, 0x09, 0x00, 13, 6, 1, "HP6"),
    ZKV_MP_FIELD(MP9_LC_e, 0x09, 0x00, 13, 5, 1, "LC"),
    ZKV_MP_FIELD(MP9_HP4_e, 0x09, 0x00, 13, 4, 1, "HP4"),
    ZKV_MP_FIELD(MP9_HP3_e, 0x09, 0x00, 13, 3, 1, "HP3"),
    ZKV_MP_FIELD(MP9_GOERR_e, 0x09, 0x00, 13, 0, 1, "GOERR"),
    ZKV_MP_FIELD(MP9_RESEL_RETRY_CNT_e, 0x09, 0x00, 14, 7, 8, "Reselection Retry Count"),
    ZKV_MP_FIELD(MP9_DTRAIN_e, 0x09, 0x00, 15, 3, 1, "DTRAIN"),
    ZKV_MP_FIELD(MP9_FORCE10_e, 0x09, 0x00, 15, 2, 1, "Force10"),
    ZKV_MP_FIELD(MP9_QPDLE_e, 0x09, 0x00, 15, 1, 1, "QPDLE"),
    ZKV_MP_FIELD(MP9_FORCE8_e, 0x09, 0x00, 15, 0, 1, "Force8"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_HP) == kMPFldTbl_HPRows + 1 && mpRowCount(MPFldTbl_HP) == kMPFldTbl_HPRows);

namespace {
// Registers the table at position 4 of the registry's order, counting from 0, ahead of the IBM,
// Dell, OEM and EMC tables.
const CMPRegisterTbl kRegistrar(MPFldTbl_HP);
}  // namespace
