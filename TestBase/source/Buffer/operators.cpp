#include "TestBase/source/Buffer/operators.h"

#include <cstring>
#include <typeinfo>

#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/chunks.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The bytes of an accessor that is plain memory (not a class derived from it, which
// may read otherwise): they can be compared in place, with the outcome of the walk,
// since such an accessor refuses no read within its size.
const ui8* plainMemory(const CBufferAccess& a) {
  return typeid(a) == typeid(CBufferAccessMem) ? static_cast<const CBufferAccessMem&>(a).data() : nullptr;
}

}  // namespace

bool operator==(const CBufferAccess& a, const CBufferAccess& b) {
  if (a.size() != b.size()) return false;
  const ui8* left = plainMemory(a);
  const ui8* right = plainMemory(b);
  if (left != nullptr && right != nullptr) return a.size() == 0 || std::memcmp(left, right, a.size()) == 0;
  return forEachChunk(a.size(), [&](ui32 offset, ui32 length) {
    ui8 left[kBufferChunk]{};  // a failed read leaves zeros
    ui8 right[kBufferChunk]{};
    a.getMany(offset, length, left);
    b.getMany(offset, length, right);
    return std::memcmp(left, right, length) == 0;
  });
}

bool operator!=(const CBufferAccess& a, const CBufferAccess& b) { return !(a == b); }
