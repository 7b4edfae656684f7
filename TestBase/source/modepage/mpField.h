// The named mode-page fields: each code of mpFieldCode_e is one bit, byte or
// multi-byte number of a mode page, given by a row of a field table (page, subpage,
// the byte and bit of its most significant bit, its width and its label).
// MP_EOT_e ends every table and stands for an undefined field.
#pragma once

#include <cstddef>

#include "TestBase/source/tbtypes.h"

// The enumerator names are also the names under which scripts see the codes.
enum mpFieldCode_e : ui32 {
  MP0_PM_e = 0,
  MP0_SSM_e = 1,
  MP0_INQ_LEN_e = 2,
  MP0_UNIT_ATTN_e = 3,
  MP0_DFUA_e = 4,
  MP0_ROUND_e = 5,
  MP0_STRICT_e = 6,
  MP0_SCSI2_e = 7,
  MP0_DAR_e = 8,
  MP0_TAR_e = 9,
  MP0_SELF_SEEK_e = 10,
  MP0_JIT3_e = 11,
  MP0_JIT2_e = 12,
  MP0_JIT1_e = 13,
  MP0_JIT0_e = 14,
  MP0_JIT_ALL_e = 15,
  MP0_DIC_e = 16,
  MP0_WRITE_TO_VERIFY_DIC_e = 17,
  MP0_UEAR_e = 18,
  MP0_BOP_e = 19,
  MP0_RPT0315_e = 20,
  MP0_FDB_DIS_e = 21,
  MP0_LVM_e = 22,
  MP0_NZBB_DIS_e = 23,
  MP0_BG_DIS_e = 24,
  MP0_RAND_e = 25,
  MP0_SAE_e = 26,
  MP0_RD_RETRIES_e = 27,
  MP0_HET4_e = 28,
  MP0_HET3_e = 29,
  MP0_HET2_e = 30,
  MP0_HET1_e = 31,
  MP0_HET8_e = 32,
  MP0_HET7_e = 33,
  MP0_HET6_e = 34,
  MP0_HET5_e = 35,
  MP0_ASC1_e = 36,
  MP0_ASC2_e = 37,
  MP0_ASC3_e = 38,
  MP0_ASC4_e = 39,
  MP0_ASC5_e = 40,
  MP0_ASC6_e = 41,
  MP0_ASC7_e = 42,
  MP0_ASC8_e = 43,
  MP0_HPQT_e = 44,
  MP0_LPQT_e = 45,
  MP0_QPE_e = 46,
  MP0_ARHES_e = 47,
  MP0_ASDPE_e = 48,
  MP0_CMDAC_e = 49,
  MP0_RRNDE_e = 50,
  MP0_CPE_e = 51,
  MP0_PM_IBM_e = 52,
  MP0_P_PM_IBM_e = 53,
  MP0_DSN_e = 54,
  MP0_FDD_e = 55,
  MP0_CAEN_e = 56,
  MP0_ADCE_e = 57,
  MP0_TEMP_e = 58,
  MP0_CMD_AGE_e = 59,
  MP0_QPE_RD_e = 60,
  MP0_QPE_WR_e = 61,
  MP1_AWRE_e = 62,
  MP1_ARRE_e = 63,
  MP1_TB_e = 64,
  MP1_RC_e = 65,
  MP1_EER_e = 66,
  MP1_PER_e = 67,
  MP1_DTE_e = 68,
  MP1_DCR_e = 69,
  MP1_RD_RETRY_CNT_e = 70,
  MP1_CORR_SPAN_e = 71,
  MP1_WRT_RETRY_CNT_e = 72,
  MP1_REC_TIME_LIM_e = 73,
  MP2_BUFFER_FULL_RATIO_e = 74,
  MP2_BUFFER_EMPTY_RATIO_e = 75,
  MP2_BUS_INACTIVITY_LIMIT_e = 76,
  MP2_DISCONNECT_TIME_LIMIT_e = 77,
  MP2_CONNECT_TIME_LIMIT_e = 78,
  MP2_MAXIMUM_BURST_SIZE_e = 79,
  MP2_EMDP_e = 80,
  MP2_FAIR_ARBITRATION_e = 81,
  MP2_DIMM_e = 82,
  MP2_DTDC_e = 83,
  MP2_FIRST_BURST_SIZE_e = 84,
  MP3_TRK_PER_ZONE_e = 85,
  MP3_ALT_SECT_PER_ZONE_e = 86,
  MP3_ALT_TRK_PER_ZONE_e = 87,
  MP3_ALT_TRK_PER_VOL_e = 88,
  MP3_SECT_PER_TRK_e = 89,
  MP3_BYTES_PER_PHY_SECT_e = 90,
  MP3_INTERLEAVE_e = 91,
  MP3_TRK_SKEW_FACTOR_e = 92,
  MP3_CYL_SKEW_FACTOR_e = 93,
  MP3_DRIVE_TYPE_e = 94,
  MP3_SSEC_e = 95,
  MP3_HSEC_e = 96,
  MP3_RMB_e = 97,
  MP3_SURF_e = 98,
  MP7_EER_e = 99,
  MP7_PER_e = 100,
  MP7_DTE_e = 101,
  MP7_DCR_e = 102,
  MP7_VER_RETRY_CNT_e = 103,
  MP7_VER_CORR_SPAN_e = 104,
  MP7_VER_REC_TIME_LIM_e = 105,
  MP8_IC_e = 106,
  MP8_ABPF_e = 107,
  MP8_CAP_e = 108,
  MP8_DISC_e = 109,
  MP8_SIZE_e = 110,
  MP8_WCE_e = 111,
  MP8_MF_e = 112,
  MP8_RCD_e = 113,
  MP8_DIS_PREF_XFER_LEN_e = 114,
  MP8_MIN_PREF_e = 115,
  MP8_MAX_PREF_e = 116,
  MP8_MAX_PREF_CEILING_e = 117,
  MP8_FSW_e = 118,
  MP8_LBCSS_e = 119,
  MP8_DRA_e = 120,
  MP8_NUM_CACHE_SEGS_e = 121,
  MP8_CACHE_SEG_SIZE_e = 122,
  MP8_NON_CACHE_SEG_SIZE_e = 123,
  MP9_HP7_e = 124,
  MP9_HP6_e = 125,
  MP9_LC_e = 126,
  MP9_HP4_e = 127,
  MP9_HP3_e = 128,
  MP9_GOERR_e = 129,
  MP9_RESEL_RETRY_CNT_e = 130,
  MP9_DTRAIN_e = 131,
  MP9_FORCE10_e = 132,
  MP9_QPDLE_e = 133,
  MP9_FORCE8_e = 134,
  MPA_TST_e = 135,
  MPA_GLTSD_e = 136,
  MPA_RLEC_e = 137,
  MPA_QAM_e = 138,
  MPA_QERR_e = 139,
  MPA_DQUE_e = 140,
  MPA_SWP_e = 141,
  MPA_ATO_e = 142,
  MPA_CMD_AGING_THRESHOLD_e = 143,
  MPC_ND_e = 144,
  MPC_LPN_e = 145,
  MPC_MAX_NOTCHES_e = 146,
  MPC_ACTIVE_NOTCH_e = 147,
  MPC_START_BOUNDARY_e = 148,
  MPC_END_BOUNDARY_e = 149,
  MPC_PAGES_NOTCHED_H_e = 150,
  MPC_PAGES_NOTCHED_L_e = 151,
  MP19_PROT_ID_e = 152,
  MP19_SYNC_XFER_TO_e = 153,
  MP19_1_DRV_STREN_e = 154,
  MP19_1_DRV_ASYM_e = 155,
  MP19_1_DRV_PRECOMP_e = 156,
  MP19_1_DRV_SLEW_e = 157,
  MP19_2_DB0_e = 158,
  MP19_2_DB15_e = 159,
  MP19_2_P_CRCA_e = 160,
  MP19_2_P1_e = 161,
  MP19_2_BSY_e = 162,
  MP1A_IDLE_e = 163,
  MP1A_STANDBY_e = 164,
  MP1A_IDLE_TMR_e = 165,
  MP1A_STANDBY_TMR_e = 166,
  MP1C_PERF_e = 167,
  MP1C_EWASC_e = 168,
  MP1C_DEXCPT_e = 169,
  MP1C_TEST_e = 170,
  MP1C_LOGERR_e = 171,
  MP1C_MRIE_e = 172,
  MP1C_INTERVAL_TIMER_e = 173,
  MP1C_REPORT_COUNT_e = 174,
  MP24_LOG_MODE_e = 175,
  MP24_MAX_XDWRT_RD_SZ_e = 176,
  MP24_MAX_XPWRT_SZ_e = 177,
  MP24_MAX_REGEN_SZ_e = 178,
  MP24_MAX_REBUILD_RD_SZ_e = 179,
  MP24_REBUILD_DELAY_e = 180,
  MP24_XOR_DELAY_e = 181,
  MP35_SOE_e = 182,
  MP35_DLD_e = 183,
  MP35_CMD_HIST_e = 184,
  MP35_USER_e = 185,
  MP37_EIM_e = 186,
  MP38_Dn_e = 187,
  MP38_Nn_e = 188,
  MP38_PHYS_DEV_e = 189,
  MP38_PHYS_DATA_SZ_e = 190,
  MP38_STSB_LWR_e = 191,
  MP38_PAROST_CNT_e = 192,
  MP38_Vs_e = 193,
  MP38_STSB_UPR_e = 194,
  MP38_PQ_e = 195,
  MP38_LCM_e = 196,
  MP38_RM_e = 197,
  MP38_RL_e = 198,
  MP38_LA_e = 199,
  MP38_Vs1_e = 200,
  MP_EOT_e = 259,
};

struct mpField_s {
  mpFieldCode_e code;
  const char* name;   // the enumerator's name
  ui8 page;
  ui8 subpage;        // 0 for a page_0-format page
  ui32 byte;          // offset of the first byte within the page, header included
  ui32 msb;           // bit (7 to 0) of that byte holding the most significant bit
  ui32 bits;          // width, 1 to 32, big-endian across bytes
  const char* label;  // display name
};

// A row whose name is its code's enumerator name.
#define ZKV_MP_FIELD(code, page, subpage, byte, msb, bits, label) \
  mpField_s { code, #code, page, subpage, byte, msb, bits, label }

// The row that ends every table, and the one that stands for an undefined field.
inline constexpr mpField_s kMPEndRow = {MP_EOT_e, "MP_EOT_e", 0xFF, 0xFF, 0, 0, 0, "Invalid"};
inline constexpr mpField_s kMPUndefinedField = {MP_EOT_e, "MP_EOT_e", 0xFF, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0,
                                               "Undefined Mode Page Field"};

// The ten tables, each ended by the end row; their row counts without it.
inline constexpr std::size_t kMPFldTbl_CommonRows = 105;
extern const mpField_s MPFldTbl_Common[kMPFldTbl_CommonRows + 1];
inline constexpr std::size_t kMPFldTbl_C3Rows = 2;
extern const mpField_s MPFldTbl_C3[kMPFldTbl_C3Rows + 1];
inline constexpr std::size_t kMPFldTbl_SUNRows = 1;
extern const mpField_s MPFldTbl_SUN[kMPFldTbl_SUNRows + 1];
inline constexpr std::size_t kMPFldTbl_Hitachi_RAIDRows = 14;
extern const mpField_s MPFldTbl_Hitachi_RAID[kMPFldTbl_Hitachi_RAIDRows + 1];
inline constexpr std::size_t kMPFldTbl_HPRows = 11;
extern const mpField_s MPFldTbl_HP[kMPFldTbl_HPRows + 1];
inline constexpr std::size_t kMPFldTbl_IBMRows = 19;
extern const mpField_s MPFldTbl_IBM[kMPFldTbl_IBMRows + 1];
inline constexpr std::size_t kMPFldTbl_DellRows = 1;
extern const mpField_s MPFldTbl_Dell[kMPFldTbl_DellRows + 1];
inline constexpr std::size_t kMPFldTbl_OEM2Rows = 7;
extern const mpField_s MPFldTbl_OEM2[kMPFldTbl_OEM2Rows + 1];
inline constexpr std::size_t kMPFldTbl_OEMRows = 10;
extern const mpField_s MPFldTbl_OEM[kMPFldTbl_OEMRows + 1];
inline constexpr std::size_t kMPFldTbl_EMCRows = 34;
extern const mpField_s MPFldTbl_EMC[kMPFldTbl_EMCRows + 1];

// The rows of a table before its end row.
constexpr std::size_t mpRowCount(const mpField_s* table) {
  std::size_t n = 0;
  while (table[n].code != MP_EOT_e) ++n;
  return n;
}
