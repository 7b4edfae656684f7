/*
 * Answers where a named log parameter lies on a log page: its parameter code, its value length and
 * the text to print. Three constant tables hold the rows, and an LPMgr keeps views of one or two
 * of them, chosen once when it is constructed. Both lookups walk those views in the order they
 * were added, common rows first, and return pointers to the rows themselves, so the results stay
 * valid after the LPMgr is gone.
 */
#include "TestBase/source/LogPageInfo.h"

#include <array>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// Closes each table. The lookups run over the whole array and skip this row by its parm, so a
// query for page 0 does not return it.
constexpr LogParmInfo_s kEnd{0, 0, 0, LP_EOT_e, "Invalid"};

// Page 0x02 has no row for code 0x0000, so asking for LP_ErrCorNoDelay_e there ends in the error
// of fieldFind, while pages 0x03 and 0x05 have it. The byte totals are the 8-byte values.
constexpr std::array<LogParmInfo_s, 21> kCommon{{
    {0x02, 0x0001, 4, LP_ErrCorPossibleDelays_e, "Error Corrected with Possible Delays"},
    {0x02, 0x0002, 4, LP_TotalReWrRead_e, "Total Rewrite Rereads"},
    {0x02, 0x0003, 4, LP_TotalErrCorrected_e, "Total Error Corrected"},
    {0x02, 0x0004, 4, LP_TotalTimesCorAlgorithm_e, "Total Times Correction Algorithm Processed"},
    {0x02, 0x0005, 8, LP_TotalBytes_e, "Total Bytes Processed "},
    {0x02, 0x0006, 4, LP_TotalUnCorrected_e, "Total Uncorrected Errors"},
    {0x03, 0x0000, 4, LP_ErrCorNoDelay_e, "Error Corrected without Substantial Delay"},
    {0x03, 0x0001, 4, LP_ErrCorPossibleDelays_e, "Error Corrected with Possible Delays"},
    {0x03, 0x0002, 4, LP_TotalReWrRead_e, "Total Rewrite Rereads"},
    {0x03, 0x0003, 4, LP_TotalErrCorrected_e, "Total Error Corrected"},
    {0x03, 0x0004, 4, LP_TotalTimesCorAlgorithm_e, "Total Times Correction Algorithm Processed"},
    {0x03, 0x0005, 8, LP_TotalBytes_e, "Total Bytes Processed "},
    {0x03, 0x0006, 4, LP_TotalUnCorrected_e, "Total Uncorrected Errors"},
    {0x05, 0x0000, 4, LP_ErrCorNoDelay_e, "Error Corrected without Substantial Delay"},
    {0x05, 0x0001, 4, LP_ErrCorPossibleDelays_e, "Error Corrected with Possible Delays"},
    {0x05, 0x0002, 4, LP_TotalReWrRead_e, "Total Rewrite Rereads"},
    {0x05, 0x0003, 4, LP_TotalErrCorrected_e, "Total Error Corrected"},
    {0x05, 0x0004, 4, LP_TotalTimesCorAlgorithm_e, "Total Times Correction Algorithm Processed"},
    {0x05, 0x0005, 8, LP_TotalBytes_e, "Total Bytes Processed"},
    {0x05, 0x0006, 4, LP_TotalUnCorrected_e, "Total Uncorrected Errors"},
    kEnd,
}};

// In the rows for T> counts the low byte of the code is the threshold: 0xF30C is T>12 and 0xF318
// is T>24.
constexpr std::array<LogParmInfo_s, 16> kPlatform{{
    {0x02, 0xF005, 4, LP_WriteFaultErr_e, "Number of Write Fault Errors"},
    {0x02, 0xF008, 4, LP_WriteReadFaultErr_e, "Num of Write Fault Errs Not Servo Offtrack"},
    {0x03, 0xF005, 4, LP_WriteFaultErr_e, "Number of Write Fault Errors"},
    {0x03, 0xF008, 4, LP_WriteReadFaultErr_e, "Num of Write Fault Errs Not Servo Offtrack"},
    {0x03, 0xF140, 4, LP_NumTACorrections_e, "Number of TA Corrections"},
    {0x03, 0xF220, 4, LP_TlevCorrCntrCfg_e, "T level Correction Counters Configuration"},
    {0x03, 0xF221, 4, LP_CorrCntEDACCorrCntr0_e, "Correction Counter of T=EDAC_Corr_Cntr0"},
    {0x03, 0xF222, 4, LP_CorrCntEDACCorrCntr1_e, "Correction Counter of T=EDAC_Corr_Cntr1"},
    {0x03, 0xF30C, 4, LP_NumTGT12Encountered_e, "Number of T>12 Errors Encountered"},
    {0x03, 0xF30E, 4, LP_NumTGT14Encountered_e, "Number of T>14 Errors Encountered"},
    {0x03, 0xF310, 4, LP_NumTGT16Encountered_e, "Number of T>16 Errors Encountered"},
    {0x03, 0xF312, 4, LP_NumTGT18Encountered_e, "Number of T>18 Errors Encountered"},
    {0x03, 0xF314, 4, LP_NumTGT20Encountered_e, "Number of T>20 Errors Encountered"},
    {0x03, 0xF316, 4, LP_NumTGT22Encountered_e, "Number of T>22 Errors Encountered"},
    {0x03, 0xF318, 4, LP_NumTGT24Encountered_e, "Number of T>24 Errors Encountered"},
    kEnd,
}};

// One parm can mean different things by page: LP_NumWriteReadCmd_e counts writes on page 0x02 and
// reads on page 0x03. Some page and parm pairs also occur in kPlatform under another text.
constexpr std::array<LogParmInfo_s, 14> kIbm{{
    {0x02, 0xF005, 4, LP_WriteFaultErr_e, "Number of Write Fault Errors"},
    {0x02, 0xF008, 4, LP_WriteReadFaultErr_e, "Num of Write Fault Errs Not Servo Offtrack"},
    {0x02, 0xF00B, 4, LP_NumWriteReadCmd_e, "Number of Write Commands"},
    {0x03, 0xF008, 4, LP_WriteReadFaultErr_e, "Number of Read Fault Errors"},
    {0x03, 0xF00B, 4, LP_NumWriteReadCmd_e, "Number of Read Command"},
    {0x03, 0xF220, 4, LP_TlevCorrCntrCfg_e, "T level Correction Counters Configuration"},
    {0x03, 0xF221, 4, LP_CorrCntEDACCorrCntr0_e, "Correction Counter of T=EDAC_Corr_Cntr0"},
    {0x03, 0xF222, 4, LP_CorrCntEDACCorrCntr1_e, "Correction Counter of T=EDAC_Corr_Cntr1"},
    {0x03, 0xF312, 4, LP_NumTGT18Encountered_e, "Number of T>18 Errors Encountered"},
    {0x03, 0xF314, 4, LP_NumTGT20Encountered_e, "Number of T>20 Errors Encountered"},
    {0x03, 0xF316, 4, LP_NumTGT22Encountered_e, "Number of T>22 Errors Encountered"},
    {0x03, 0xF318, 4, LP_NumTGT24Encountered_e, "Number of T>24 Errors Encountered"},
    {0x05, 0xF008, 4, LP_WriteReadFaultErr_e, "Number of Read Fault Errors"},
    kEnd,
}};

// An array declared larger than its list compiles and is filled with zero rows, whose parm 0 is
// LP_ErrCorNoDelay_e. The check of the last row below catches that; when adding a row, change the
// declared size and the count here together.
static_assert(kCommon.size() == 20 + 1 && kPlatform.size() == 15 + 1 && kIbm.size() == 13 + 1);
static_assert(kCommon.back().parm == LP_EOT_e && kPlatform.back().parm == LP_EOT_e && kIbm.back().parm == LP_EOT_e);

}  // namespace

const std::span<const LogParmInfo_s> kCommonLogParms = kCommon;
const std::span<const LogParmInfo_s> kPlatformLogParms = kPlatform;
const std::span<const LogParmInfo_s> kIbmLogParms = kIbm;

// The customer numbers are decimal: 89 is 0x59 in a parameter file's hexadecimal header. Page C3h
// is consulted only when the customer is none of these four.
LPMgr::LPMgr(ui16 customer) {
  tables_.push_back(kCommon);
  if (customer == 89 || customer == 156 || customer == 160 || customer == 161)
    tables_.push_back(kIbm);
  else if (cVpdC3().c3_isPlatform())
    tables_.push_back(kPlatform);
}

// Page and parm must both match. For customer 89, LP_TotalBytes_e on page 0x03 gives code 0x0005
// with 8 bytes, but LP_WriteFaultErr_e on that page has no row and gives null, so callers must
// test the result.
const LogParmInfo_s* LPMgr::fieldFind(LogParm_e parm, ui8 page) const {
  for (const auto& table : tables_)
    for (const LogParmInfo_s& row : table)
      if (row.parm != LP_EOT_e && row.page == page && row.parm == parm) return &row;
  logp("The requested parameter cannot be retrived in Data[] buffer.");
  logp("The parameter is not in the Log Page.");
  fail("%s: (log paramter=%#x) not stored in this object/page", "const LogPage_s* LPMgr::fieldFind(LogParm_e log_parm)",
       static_cast<unsigned>(parm));
  return nullptr;
}

// A page without rows gives an empty vector and no error, unlike fieldFind. Customer 89 and page
// 0x05 give eight rows: seven common, then one IBM.
std::vector<const LogParmInfo_s*> LPMgr::rowsOf(ui8 page) const {
  std::vector<const LogParmInfo_s*> rows;
  for (const auto& table : tables_)
    for (const LogParmInfo_s& row : table)
      if (row.parm != LP_EOT_e && row.page == page) rows.push_back(&row);
  return rows;
}
