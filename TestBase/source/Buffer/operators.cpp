#include "TestBase/source/Buffer/operators.h"

#include <cstring>

#include "TestBase/source/Buffer/chunks.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool operator==(const CBufferAccess& a, const CBufferAccess& b) {
  if (a.size() != b.size()) return false;
  return forEachChunk(a.size(), [&](ui32 offset, ui32 length) {
    ui8 left[kBufferChunk]{};  // a failed read leaves zeros
    ui8 right[kBufferChunk]{};
    a.getMany(offset, length, left);
    b.getMany(offset, length, right);
    return std::memcmp(left, right, length) == 0;
  });
}

bool operator!=(const CBufferAccess& a, const CBufferAccess& b) { return !(a == b); }
