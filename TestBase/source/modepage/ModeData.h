// One complete set of mode parameter data: header, block descriptor and pages, as
// MODE SENSE returns it and MODE SELECT sends it.
#pragma once

#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/CModeBlkDesc.h"
#include "TestBase/source/modepage/CModeHdr.h"
#include "TestBase/source/modepage/CModePages.h"

struct ModeData_s {
  ModeData_s() = default;
  ModeData_s(const ModeData_s& other) = default;
  ModeData_s& operator=(const ModeData_s& other);
  virtual ~ModeData_s();

  CModeHdr hdr;
  CModeBlkDesc blkdesc;
  CModePages pages;
};

// Header, block descriptor and pages together, in bytes.
ui32 modeDataLength(const ModeData_s& md);
// True when have >= need; else reported with `what`.
bool VerifyEnoughBytes(ui32 have, ui32 need, const char* what);

// `ok`, after the trace line of `name` when it is false: how a step that failed
// because a step it called failed says so on the way back.
inline bool tracedUnless(bool ok, const char* name) {
  if (!ok) testCodeTrace(name);
  return ok;
}
