// LOG SELECT of one page, or of a parameter collection under a page code, through
// the write buffer "W".
#pragma once

#include "TestBase/source/logpage/LogPage_s.h"
#include "TestBase/source/logpage/LogSenSel.h"

// Sends the page's 4-byte header and its complete parameters in order (an
// incomplete one is left out), the header's page length set to the parameters
// sent; the page itself is not changed. False, with a report and nothing sent, for
// a control value that is no field value, a header of another size than 4, or a
// list longer than FFFFh bytes or the PVN buffer; false when the command failed.
bool dmarstDoLogSelect(LP_PARM_CODE_RESET_e pcr, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, const LogPage_s& page);
// The same for a page of `page_code` holding a copy of `parms`.
bool dmarstDoLogSelect(LP_PARM_CODE_RESET_e pcr, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, const CLogParms& parms,
                       ui8 page_code);
