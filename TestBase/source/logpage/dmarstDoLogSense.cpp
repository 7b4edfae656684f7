/*
 * Issues LOG SENSE and parses what arrives in the read buffer into the caller's page. The controls
 * are checked first, then the command is sent, and only after it succeeds is the buffer read. On a
 * refusal or a failed command the caller's page keeps its old contents.
 */
#include "TestBase/source/logpage/dmarstDoLogSense.h"

#include <algorithm>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessOBB.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/logpage/GetLogPageData.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool dmarstDoLogSense(LP_PARM_PTR_CONTROL_e ppc, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, ui8 page_code,
                      ui16 parameter_pointer, ui16 allocation_length, LogPage_s& page) {
  const ui8 ppcBit = enumToUI8(ppc), spBit = enumToUI8(sp), pcField = enumToUI8(pc);
  // A value that is no field value is not sent as 0.
  if (!isFieldValue(ppc) || !isFieldValue(sp) || !isFieldValue(pc)) {
    testCodeTrace("dmarstDoLogSense");
    return false;
  }
  if (drLogSense(ppcBit, spBit, pcField, page_code, parameter_pointer, allocation_length) != 0) {
    testCodeTrace("dmarstDoLogSense");
    return false;
  }
  // Stale bytes beyond the transfer must not be parsed: with 512 allocated and 260 received, 260
  // are taken.
  const ui32 received = std::min<ui32>(allocation_length, get_f_stats("BR"));
  const CBufferAccessOBB data(received, "R", 0, ACCESS_READ_WRITE_e);
  return GetLogPageData_n::GetLogPageData(data, page);
}
