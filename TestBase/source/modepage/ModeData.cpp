/*
 * Copies, measures and checks the length of mode data held as header, block descriptor and pages.
 */
#include "TestBase/source/modepage/ModeData.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ModeData_s& ModeData_s::operator=(const ModeData_s& other) {
  if (this != &other) {
    hdr = other.hdr;
    blkdesc = other.blkdesc;
    pages = other.pages;
  }
  return *this;
}

ModeData_s::~ModeData_s() = default;

// A 4-byte header, an 8-byte block descriptor and one 24-byte page give 36. An absent descriptor
// adds 0.
ui32 modeDataLength(const ModeData_s& md) { return md.hdr.size() + md.blkdesc.size() + pagesLength(md.pages); }

bool VerifyEnoughBytes(ui32 have, ui32 need, const char* what) {
  // Having exactly the needed number is enough.
  if (have >= need) return true;
  fail("%s: %s", "VerifyEnoughBytes()", what);
  logp_notime("+++ Expect at least 0x%lu bytes, Actual is 0x%lu", static_cast<unsigned long>(need),
              static_cast<unsigned long>(have));
  return false;
}
