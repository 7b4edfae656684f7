// The log parameters the library knows by name, and the tables that say where each
// lies per kind of drive and customer.
#pragma once

#include <span>
#include <vector>

#include "TestBase/source/tbtypes.h"

enum LogParm_e : ui32 {
  LP_ErrCorNoDelay_e = 0,
  LP_ErrCorPossibleDelays_e = 1,
  LP_TotalReWrRead_e = 2,
  LP_TotalErrCorrected_e = 3,
  LP_TotalTimesCorAlgorithm_e = 4,
  LP_TotalBytes_e = 5,
  LP_TotalUnCorrected_e = 6,
  LP_WriteFaultErr_e = 7,
  LP_WriteReadFaultErr_e = 8,
  LP_NumWriteReadCmd_e = 9,
  LP_NumTACorrections_e = 10,
  LP_TlevCorrCntrCfg_e = 11,
  LP_CorrCntEDACCorrCntr0_e = 12,
  LP_CorrCntEDACCorrCntr1_e = 13,
  LP_NumTGT12Encountered_e = 14,
  LP_NumTGT14Encountered_e = 15,
  LP_NumTGT16Encountered_e = 16,
  LP_NumTGT18Encountered_e = 17,
  LP_NumTGT20Encountered_e = 18,
  LP_NumTGT22Encountered_e = 19,
  LP_NumTGT24Encountered_e = 20,
  LP_EOT_e = 0xFFFF,
};

struct LogParmInfo_s {
  ui8 page;
  ui16 code;
  ui32 length;  // value bytes: 4 or 8
  LogParm_e parm;
  const char* text;
};

// Each ends with the row {0, 0, 0, LP_EOT_e, "Invalid"}.
extern const std::span<const LogParmInfo_s> kCommonLogParms;
extern const std::span<const LogParmInfo_s> kPlatformLogParms;
extern const std::span<const LogParmInfo_s> kIbmLogParms;

// The tables a drive's parameters are looked up in: IBM customers (89, 156, 160,
// 161) the common and IBM tables; others the common and platform tables on a
// platform drive (by its page C3h, read from the drive), else the common one.
class LPMgr {
 public:
  explicit LPMgr(ui16 customer);

  // The first row of the tables for the parameter on the page; null after an
  // explicit error when there is none.
  const LogParmInfo_s* fieldFind(LogParm_e parm, ui8 page) const;
  // Every row of the page, table by table.
  std::vector<const LogParmInfo_s*> rowsOf(ui8 page) const;

 private:
  std::vector<std::span<const LogParmInfo_s>> tables_;
};
