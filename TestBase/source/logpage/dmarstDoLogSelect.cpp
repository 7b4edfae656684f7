/*
 * Builds a LOG SELECT parameter list in the write buffer and sends it. The controls, the header
 * size and the total length are checked before the buffer is touched, so a refused call leaves it
 * as it was. The parameters are walked twice, once to add up the length and once to copy them, and
 * both walks must skip the same ones. The form taking a parameter collection wraps it in a page
 * and uses the page form.
 */
#include "TestBase/source/logpage/dmarstDoLogSelect.h"

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/CBufferAccessOBB.h"
#include "TestBase/source/Buffer/copy.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr const char* kPageForm = "dmarstDoLogSelect(...LogPage_s...)";
constexpr ui32 kMaxListLength = 0xFFFF;

// Gives false in every case, so that a refusal can be traced and returned in one statement.
bool refused(const char* name) {
  testCodeTrace(name);
  return false;
}

}  // namespace

bool dmarstDoLogSelect(LP_PARM_CODE_RESET_e pcr, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, const LogPage_s& page) {
  // All three are converted before the test, so each bad value gets its own report.
  const ui8 pcrBit = enumToUI8(pcr), spBit = enumToUI8(sp), pcField = enumToUI8(pc);
  // A value that is no field value is not sent as 0.
  if (!isFieldValue(pcr) || !isFieldValue(sp) || !isFieldValue(pc)) return refused(kPageForm);
  if (page.header.size() != 4) {
    fail("Log Page contains invalid header");
    return refused(kPageForm);
  }
  // The sum is 64 bits wide so that it cannot wrap before it is held against the limits; it starts
  // with the 4 header bytes.
  ui64 size = 4;
  for (const CLogParm* p = page.parms.first(); p != nullptr; p = page.parms.next(*p))
    if (!p->isIncomplete()) size += p->size();
  if (size > kMaxListLength) {
    fail("Log Page Size exceeds maximum parameter list length");
    logp_notime("+++ Page Size=0x%lx", static_cast<unsigned long>(size));
    logp_notime("+++ Maximum parameter list length=0x%lx", static_cast<unsigned long>(kMaxListLength));
    return refused(kPageForm);
  }
  const ui32 bufferSize = get_g_info("bufsz");
  if (size > bufferSize) {
    fail("Log Page Size exceeds buffer size");
    logp_notime("+++ Page Size=0x%lx", static_cast<unsigned long>(size));
    logp_notime("+++ Buffer size=0x%lx", static_cast<unsigned long>(bufferSize));
    return refused(kPageForm);
  }
  const CBufferAccessOBB header(4, "W", 0, ACCESS_READ_WRITE_e);
  // The header is copied whole first, then its bytes 2 and 3 are overwritten in the buffer.
  copyBuffer(header, page.header.data());
  // The page length of what is sent: a parameter left out is not counted.
  header.putUI16(2, static_cast<ui16>(size - 4));
  // Parameters of 8 and 6 bytes go to offsets 4 and 12; the size is 18 and the page length 14.
  ui32 offset = 4;
  for (const CLogParm* p = page.parms.first(); p != nullptr; p = page.parms.next(*p)) {
    // Must match the skip in the sum above, or the bytes copied would not agree with the length
    // sent.
    if (p->isIncomplete()) continue;
    copyBuffer(CBufferAccessOBB(p->size(), "W", offset, ACCESS_READ_WRITE_e), p->data());
    offset += p->size();
  }
  // The cast loses nothing, as the size was held to FFFFh above.
  return drLogSelect(pcrBit, spBit, pcField, static_cast<ui16>(size)) == 0;
}

bool dmarstDoLogSelect(LP_PARM_CODE_RESET_e pcr, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, const CLogParms& parms,
                       ui8 page_code) {
  // The page length can stay 0 here, because the page form works it out from the parameters it
  // sends.
  ui8 header[4] = {page_code, 0, 0, 0};
  LogPage_s page;
  page.header = CBufferAccessMem(sizeof header, header, ACCESS_READ_ONLY_e);
  page.parms = parms;
  if (dmarstDoLogSelect(pcr, sp, pc, page)) return true;
  return refused("dmarstDoLogSelect(...CLogParms...)");
}
