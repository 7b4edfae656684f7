// The fields Hitachi RAID drives add: page 38h.
#include <iterator>

#include "TestBase/source/modepage/CMPRegisterTbl.h"
#include "TestBase/source/modepage/mpField.h"
#include "TestBase/source/vermin.h"

// Byte 3 is shared by two 4-bit fields: Dn starts at bit 7 and takes bits 7 to 4, Nn takes bits 3
// to 0. The STSB size is split into two separate fields, the lower part in byte 6 and the upper in
// byte 12, so neither code alone gives the whole size. Vs fills bytes 8 to 11 between them.
ZKV_VERMIN_RECORD();

// clang-format off
extern constexpr mpField_s MPFldTbl_Hitachi_RAID[] = {
    ZKV_MP_FIELD(MP38_Dn_e, 0x38, 0x00, 3, 7, 4, "Dn"),
    ZKV_MP_FIELD(MP38_Nn_e, 0x38, 0x00, 3, 3, 4, "Nn"),
    ZKV_MP_FIELD(MP38_PHYS_DEV_e, 0x38, 0x00, 4, 7, 8, "Physical Device Num"),
    ZKV_MP_FIELD(MP38_PHYS_DATA_SZ_e, 0x38, 0x00, 5, 7, 8, "Physical Data Device Size"),
    ZKV_MP_FIELD(MP38_STSB_LWR_e, 0x38, 0x00, 6, 7, 8, "STSB Size (Lower)"),
    ZKV_MP_FIELD(MP38_PAROST_CNT_e, 0x38, 0x00, 7, 7, 8, "PAROST Count"),
    ZKV_MP_FIELD(MP38_Vs_e, 0x38, 0x00, 8, 7, 32, "Vs"),
    ZKV_MP_FIELD(MP38_STSB_UPR_e, 0x38, 0x00, 12, 7, 8, "STSB Size (Upper)"),
    ZKV_MP_FIELD(MP38_PQ_e, 0x38, 0x00, 15, 4, 1, "PQ"),
    ZKV_MP_FIELD(MP38_LCM_e, 0x38, 0x00, 15, 3, 1, "LCM"),
    ZKV_MP_FIELD(MP38_RM_e, 0x38, 0x00, 15, 1, 1, "RM"),
    ZKV_MP_FIELD(MP38_RL_e, 0x38, 0x00, 15, 0, 1, "RL"),
    ZKV_MP_FIELD(MP38_LA_e, 0x38, 0x00, 16, 0, 1, "LA"),
    ZKV_MP_FIELD(MP38_Vs1_e, 0x38, 0x00, 20, 7, 32, "Vs1"),
    kMPEndRow,
};
// clang-format on
static_assert(std::size(MPFldTbl_Hitachi_RAID) == kMPFldTbl_Hitachi_RAIDRows + 1 && mpRowCount(MPFldTbl_Hitachi_RAID) == kMPFldTbl_Hitachi_RAIDRows);

namespace {
// Registers the table; its position in the registry's order is fixed there, not by when this
// object is built.
const CMPRegisterTbl kRegistrar(MPFldTbl_Hitachi_RAID);
}  // namespace
