// LOG SENSE data into a LogPage_s. Every byte of the accessor is taken; the
// header's page length is not looked at. A last parameter that the data cut short
// is kept as the page's incomplete parameter, never read past the data.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"
#include "TestBase/source/logpage/LogPage_s.h"

namespace GetLogPageData_n {

// The page is emptied first; false when the data hold no whole header. Page 00h's
// body becomes its page0Data, any other page's its parameters.
bool GetLogPageData(const CBufferAccess& ba, LogPage_s& page);
// The first 4 bytes; fewer are reported and give false.
bool GetHdr(const CBufferAccess& ba, CLogPageHeader& header);
// The parameters of `ba`, one after another to its end, in place of those `parms`
// held.
void GetParms(const CBufferAccess& ba, CLogParms& parms);
// The parameter at the start of `ba`: 4 + its length byte, cut to what `ba` holds
// (1 to 3 bytes: all of them); none for no bytes.
void GetParm(const CBufferAccess& ba, CLogParm& parm);

}  // namespace GetLogPageData_n
