/*
 * Splits the raw bytes of a log page into its header and a body. The page code in the header
 * decides how the body is kept: as a raw list for code 0, otherwise as parameters peeled off one
 * after another, the size of each giving the offset of the next.
 */
#include "TestBase/source/logpage/GetLogPageData.h"

#include <algorithm>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace GetLogPageData_n {

bool GetLogPageData(const CBufferAccess& ba, LogPage_s& page) {
  page = LogPage_s();
  if (!GetHdr(ba, page.header)) return false;
  const CBufferAccessLimit body(ba.size() - 4, ba, 4);
  if (page.header.code() != 0)
    GetParms(body, page.parms);
  else
    page.page0Data = body;
  return true;
}

bool GetHdr(const CBufferAccess& ba, CLogPageHeader& header) {
  if (ba.size() < 4) {
    fail("Log Sense data does not contain enough header bytes");
    return false;
  }
  header = CBufferAccessLimit(4, ba, 0);
  return true;
}

void GetParms(const CBufferAccess& ba, CLogParms& parms) {
  parms = CLogParms();
  for (ui32 offset = 0; offset < ba.size();) {
    CLogParm parm;
    GetParm(CBufferAccessLimit(ba.size() - offset, ba, offset), parm);
    // An empty parameter would leave the offset where it is and the loop would not end.
    if (parm.size() == 0) break;
    parms.add(parm);
    offset += parm.size();
  }
}

void GetParm(const CBufferAccess& ba, CLogParm& parm) {
  if (ba.size() >= 4) {
    // A length byte of 8 asks for 12 bytes; with 10 left, the parameter takes 10.
    parm = CBufferAccessLimit(std::min<ui32>(4u + ba.getUI8(3), ba.size()), ba, 0);
  } else {
    parm = ba;  // 1 to 3 bytes: an incomplete parameter; none: an empty one
  }
}

}  // namespace GetLogPageData_n
