/*
 * Holds the gate that the derived accessors pass before they touch a byte; it stops at the first
 * test that fails, so later tests may rely on earlier ones.
 */
#include "TestBase/source/Buffer/CBufferAccess.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CBufferAccess::~CBufferAccess() = default;

bool CBufferAccess::checkAccess(const char* name, bool write, ui32 start, ui32 length) const {
  if (write && isReadOnly()) {
    fail("%s: Attempt write when access marked read only", name);
    return false;
  }
  if (!isInitialised(name)) return false;
  return checkRange(name, start, length);
}

bool CBufferAccess::checkRange(const char* name, ui32 start, ui32 length) const {
  // With size 16, start 0xFFFFFFFF and length 2 end at 0x100000001 and are refused; a 32-bit sum
  // would be 1 and pass.
  const ui64 end = ui64{start} + length;
  if (end <= size_) return true;
  fail("%s: Invalid access specified, (start+length=%lu) > (DataSize=%lu)", name, static_cast<unsigned long>(end),
       static_cast<unsigned long>(size_));
  return false;
}
