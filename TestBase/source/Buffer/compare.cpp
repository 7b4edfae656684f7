/*
 * Checks sizes before contents, so that the two kinds of difference get separate reports and the
 * dumps appear only for buffers of equal size.
 */
#include "TestBase/source/Buffer/compare.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Buffer/operators.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool compareBuffer(const CBufferAccess& ba1, const CBufferAccess& ba2) {
  constexpr const char* kName = "compareBuffer(CBufferAccess const&, CBufferAccess const&)";
  if (ba1.size() != ba2.size()) {
    fail("Buffer sizes not equal");
    testCodeTrace(kName);
    logp_notime("+++   ba1.size() = 0x%lx", static_cast<unsigned long>(ba1.size()));
    logp_notime("+++   ba2.size() = 0x%lx", static_cast<unsigned long>(ba2.size()));
    return false;
  }
  // The sizes are equal by now, so a false answer from the operator can only mean differing bytes,
  // as the report below says.
  if (ba1 == ba2) return true;
  fail("Buffer contents not equal");
  logp_notime("+++ Additional info: ba1 data");
  logBuffer(ba1, 8, 16);
  logp_notime("+++ Additional info: ba2 data");
  logBuffer(ba2, 8, 16);
  testCodeTrace(kName);
  return false;
}
