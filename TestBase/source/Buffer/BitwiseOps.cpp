/*
 * Reads and writes go through the accessors' virtual byte calls, so the two operands may be
 * different kinds of accessor, and each byte passes that accessor's own checks. The AND and OR
 * functions share one loop and differ only in the lambda and the texts they hand it.
 */
#include "TestBase/source/Buffer/BitwiseOps.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

template <class Combine>
bool combine(const CBufferAccess& a, const CBufferAccess& b, const char* sizeText, const char* name,
             Combine with) {
  if (a.size() != b.size()) {
    fail("%s", sizeText);
    testCodeTrace(name);
    return false;
  }
  // For AND, 0xF0 in a and 0x3C in b leave 0x30 in a; b is only read.
  for (ui32 i = 0; i < a.size(); ++i) a.putUI8(i, with(a.getUI8(i), b.getUI8(i)));
  return true;
}

}  // namespace

bool BitwiseAndBAObjects(const CBufferAccess& a, const CBufferAccess& b) {
  return combine(a, b, "Can't do bit-wise AND operation on objects of different sizes.", "BitwiseAndBAObjects()",
                 [](ui8 x, ui8 y) { return static_cast<ui8>(x & y); });
}

bool BitwiseOrBAObjects(const CBufferAccess& a, const CBufferAccess& b) {
  return combine(a, b, "Can't do bit-wise OR operation on objects of different sizes.", "BitwiseOrBAObjects()",
                 [](ui8 x, ui8 y) { return static_cast<ui8>(x | y); });
}

void BitwiseNotBAObject(const CBufferAccess& a) {
  // ~ works on an int, so 0x0F gives 0xFFFFFFF0 and the cast keeps 0xF0.
  for (ui32 i = 0; i < a.size(); ++i) a.putUI8(i, static_cast<ui8>(~a.getUI8(i)));
}
