/*
 * Finds the printed name of a field type by a linear search through a constant table. The search
 * compares the stored type, so the order of the named rows does not matter, but the row with the
 * null text must stay last.
 */
#include "TestBase/source/chgdef/ChgDefField.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

struct FieldName {
  ChgDefFieldType_e type;
  const char* text;
};

// Ended by a null text.
constexpr FieldName kFieldNames[] = {
    {CHGDEF_PASSWORD_e, "Password"},
    {CHGDEF_KEY_e, "Key"},
    {CHGDEF_CAPACITY_e, "Capacity"},
    {CHGDEF_INQ_STD_PRODUCT_ID_e, "InqStdProductId"},
    {CHGDEF_INQ_STD_BYTE56_e, "InqStdByte56"},
    {CHGDEF_INQ_STD_IBM_FRU_e, "InqStdIBMFRU"},
    {CHGDEF_INQ_STD_EC_LEVEL_e, "InqStdECLeve"},
    {CHGDEF_INQ_STD_IBM_PN_e, "InqStdIBMPN"},
    {CHGDEF_INQ_VPD3_LID_e, "InqVPD3LID"},
    {CHGDEF_INQ_VPDC7_CAP_e, "InqVPDC7CAP"},
    {CHGDEF_INQ_VPDC7_LED_e, "InqVPDC7LED"},
    {CHGDEF_INQ_VPDC7_CCIN_e, "InqVPDC7CCIN"},
    {CHGDEF_INQ_VPDC8_TOTAL_BLOCKS_e, "INQVPDC8TotalBLocks"},
    {CHGDEF_MP19_MIN_XFER_PER_e, "MP19MinXferPer"},
    {CHGDEF_BLOCK_SIZE_e, "BlockSize"},
    {CHGDEF_INVALID_e, "Invalid"},
    {CHGDEF_INVALID_e, nullptr},
};

}  // namespace

const char* chgDefFieldName(ChgDefFieldType_e type) {
  // The end is known by the null text, not by the type: 15 finds the row "Invalid", while 16 runs
  // to the end.
  for (const FieldName* row = kFieldNames; row->text != nullptr; ++row)
    if (row->type == type) return row->text;
  return "Invalid Field Type";
}
