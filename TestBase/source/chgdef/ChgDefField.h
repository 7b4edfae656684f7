// The types of the values a change-definition procedure sets, and the names that
// messages print for them.
#pragma once

#include <cstdint>

enum ChgDefFieldType_e : std::uint32_t {
  CHGDEF_PASSWORD_e = 0,
  CHGDEF_KEY_e = 1,
  CHGDEF_CAPACITY_e = 2,
  CHGDEF_INQ_STD_PRODUCT_ID_e = 3,
  CHGDEF_INQ_STD_BYTE56_e = 4,
  CHGDEF_INQ_STD_IBM_FRU_e = 5,
  CHGDEF_INQ_STD_EC_LEVEL_e = 6,
  CHGDEF_INQ_STD_IBM_PN_e = 7,
  CHGDEF_INQ_VPD3_LID_e = 8,
  CHGDEF_INQ_VPDC7_CAP_e = 9,
  CHGDEF_INQ_VPDC7_LED_e = 10,
  CHGDEF_INQ_VPDC7_CCIN_e = 11,
  CHGDEF_INQ_VPDC8_TOTAL_BLOCKS_e = 12,
  CHGDEF_MP19_MIN_XFER_PER_e = 13,
  CHGDEF_BLOCK_SIZE_e = 14,
  CHGDEF_INVALID_e = 15,
};

// The type's name, or "Invalid Field Type" for a value outside the table.
const char* chgDefFieldName(ChgDefFieldType_e type);
