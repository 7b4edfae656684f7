/*
 * Implements the variables through which a script reaches another variable's data: typed views and
 * structure views over borrowed bytes, single pointers, and arrays of pointers. Binding a view
 * turns the target's element into a start address and a byte length, which its inner buffer then
 * borrows; typed access and text go to that buffer. Pointers and pointer arrays keep entries
 * instead of addresses, and getTarget hands out the entry that a dereference follows. A successful
 * bind that reaches something registers the variable for release notices, and each notice lets go
 * of whatever leads to the variable being deleted. That notice has to arrive while the deleted
 * variable and the entries leading to it can still be read.
 */
#include "engine/VarIndirect.h"

#include <algorithm>
#include <limits>

namespace {

// Text that a pointer array puts in the output string when toString is given an index past its
// last slot.
constexpr const char* kIllegalIndirection =
    "Your script accessed an illegal memory location at runtime dereferencing with\n"
    "multiple indirection!!!\n";

// Chains of pointer-array slots are bounded by their depths; this only guards
// against a malformed chain.
constexpr int kMaxChain = 64;

// Byte sizes and counts of variables are 32-bit, so 64-bit results are capped against this before
// they are narrowed.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Follows pointer-array slots until it meets a variable that holds or views bytes, and measures
// there. From the second step on the index is 0, because a slot stands for element 0 of the
// variable it designates. Element 3 of a variable with 10 elements of 4 bytes gives at most (10 -
// 3) * 4 = 28.
std::uint64_t readableBytesAt(VarVariant& v, std::uint32_t i, int depth) {
  // A null address ends the walk at once; this is also how a single pointer, which has no address
  // to offer, comes out as 0 bytes.
  if (v.elementAddressConst(i) == nullptr) return 0;
  // Views are VarIndirectBase objects too, but have kind 1 and are measured like ordinary
  // variables below; from kind 2 on the bytes belong to another variable.
  if (auto* ind = dynamic_cast<VarIndirectBase*>(&v); ind != nullptr && v.getKind() >= 2) {
    VariableEntry* e = nullptr;
    if (depth >= kMaxChain || ind->getTarget(e, i) != VARIANT_NO_ERROR || e == nullptr || e->variable == nullptr)
      return 0;
    return readableBytesAt(*e->variable, 0, depth + 1);
  }
  // The test i < n keeps the unsigned subtraction from wrapping when the index is at or past the
  // end. The smaller of the two figures wins, because the element count and the byte size of a
  // variable can disagree.
  const std::uint32_t n = v.getCount();
  const std::uint64_t byCount = i < n ? std::uint64_t{n - i} * v.getElementSize() : 0;
  return std::min<std::uint64_t>(byCount, v.bytesFromIndex(i));
}

// Where a view bound to element i of v starts and how many `unit`-byte elements it
// covers: the bytes readable there, never more than a 32-bit byte size can describe.
// Element i of a pointer array is the pointer in slot i, so the view covers what
// that slot designates; a slot past the last one is out of range.
eVariantErrors viewRange(VarVariant& v, std::uint32_t i, std::uint32_t unit, void*& storage,
                         std::uint32_t& units) {
  // For targets below kind 2 an index equal to the count is accepted and yields a view of 0 units,
  // one past the last element. A pointer array has no slot there to follow, so the same index is
  // refused.
  const std::uint32_t n = v.getCount();
  if (v.getKind() >= 2 ? i >= n : i > n) return VARIANT_BOUNDARY;
  const void* p = v.elementAddressConst(i);
  const std::uint64_t bytes = readableBytes(v, i);
  // Rounds down to whole units: 10 readable bytes hold 2 units of 4. The cap of kMaxU32 / unit,
  // 1073741823 for 4-byte units, lets the caller multiply back to bytes in 32 bits without
  // wrapping. A null address counts as 0 units.
  const std::uint64_t u = p != nullptr ? std::min<std::uint64_t>(bytes / unit, kMaxU32 / unit) : 0;
  // The view writes through the borrowed storage; elementAddressConst is the
  // interface's way of reaching it without asking the target for write access.
  storage = const_cast<void*>(p);
  units = static_cast<std::uint32_t>(u);
  return VARIANT_NO_ERROR;
}

// Tells whether v is a view that a depth 2 pointer to T may designate. The class alone decides,
// except for bool, whose views share their class with char and are told apart by the element type
// code.
template <typename T>
bool isViewOf(VarVariant* v) {
  // This must be a compile-time branch: naming VarIndirect<bool> in the other one would trip that
  // class's static_assert.
  if constexpr (std::is_same_v<T, bool>) {
    auto* view = dynamic_cast<VarIndirect<char>*>(v);
    return view != nullptr && ScriptTypeClass(view->getElementType()) == kTypeBool;
  } else {
    return dynamic_cast<VarIndirect<T>*>(v) != nullptr;
  }
}

}  // namespace

std::uint64_t readableBytes(VarVariant& v, std::uint32_t i) { return readableBytesAt(v, i, 0); }

// ---------------------------------------------------------------------------------
// VarIndirectBase

VarIndirectBase::~VarIndirectBase() {
  // Without this the observer registration would outlive the object, and the next release notice
  // would be sent to a destroyed variable.
  if (watching_) removeVariableReleaseObserver(this);
}

// Registers at most once, however often the variable is bound. Unbinding does not end the
// registration; only the destructor does, so a later rebind needs no new one.
void VarIndirectBase::watchDeletions() {
  if (watching_) return;
  watching_ = true;
  addVariableReleaseObserver(this);
}

void VarIndirectBase::forgetDeleted(VarVariant*, const void*, std::uint64_t, const VariableEntry*) {}

// Works out what disappears with the variable and passes it to the derived class's forgetDeleted.
// It makes virtual calls on the variable, which must therefore still be fully alive.
void VarIndirectBase::variableReleased(VarVariant* variable) {
  // A variable that is itself being released has nothing to let go of; its destructor ends the
  // registration.
  if (variable == this) return;
  const void* storage = nullptr;
  std::uint64_t bytes = 0;
  const VariableEntry* ownEntry = nullptr;
  if (auto* indirect = dynamic_cast<VarIndirectBase*>(variable)) {
    // Views and pointers own no storage; a view owns the entry it is reached by.
    if (variable->getKind() == 1) ownEntry = &indirect->entry;
  } else {
    // Taken from element 0, so the range covers the whole storage and a view bound to a later
    // element is found as well.
    storage = variable->elementAddressConst(0);
    bytes = variable->bytesFromIndex(0);
  }
  forgetDeleted(variable, storage, bytes, ownEntry);
}

namespace {

// Tests the half-open range [storage, storage + bytes). Subtracting after a >= s avoids an end
// address that could overflow: with storage at 1000 and 16 bytes, 1015 is inside and 1016 is not.
// The addresses are compared as integers because ordering unrelated pointers is not well defined
// in C++.
bool inside(const void* address, const void* storage, std::uint64_t bytes) {
  if (address == nullptr || storage == nullptr || bytes == 0) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const auto s = reinterpret_cast<std::uintptr_t>(storage);
  return a >= s && a - s < bytes;
}

// Both tests are needed. The entry of a view has the view's inner buffer as its variable, not the
// view, so comparing variables would miss it when the view is deleted. A null ownEntry matches
// nothing, as entry is known to be non-null by then.
bool reaches(const VariableEntry* entry, VarVariant* deleted, const VariableEntry* ownEntry) {
  return entry != nullptr && (entry == ownEntry || entry->variable == deleted);
}

}  // namespace

// Default for a class that designates nothing; the views, pointers and pointer arrays below each
// replace it.
eVariantErrors VarIndirectBase::getTarget(VariableEntry*& out, std::uint32_t) {
  out = nullptr;
  return VARIANT_INDIRECT_REFERENCE;
}

// ---------------------------------------------------------------------------------
// VarIndirect<T>

template <typename T>
VarIndirect<T>::VarIndirect(ScriptTypeCode elementTypeCode) : VarIndirectBase(elementTypeCode) {
  // The entry points at this object's own inner buffer, which holds because the base class forbids
  // copying. Rebinding changes what inner borrows and leaves the entry alone, so pointers that
  // hold the entry see the new target without being bound again.
  kind = 1;
  index = 0;
  count = 1;
  byteSize = sizeof(T);
  elementSize = sizeof(T);
  entry.type = elementTypeCode;
  entry.kind = kKindPointer;
  entry.pointerDepth = 1;
  entry.variable = &inner;
}

template <typename T>
VarIndirect<T>::~VarIndirect() = default;

#define ZKV_VIEW_GETSET(Name, Type)                                                                   \
  template <typename T>                                                                               \
  eVariantErrors VarIndirect<T>::get##Name(Type& out, std::uint32_t i) { return inner.get##Name(out, i); } \
  template <typename T>                                                                               \
  eVariantErrors VarIndirect<T>::set##Name(Type in, std::uint32_t i) { return inner.set##Name(in, i); }

// Index checks and result codes are those of the inner buffer, passed on unchanged.
ZKV_VIEW_GETSET(Char, char)
ZKV_VIEW_GETSET(Short, short)
ZKV_VIEW_GETSET(Int, int)
ZKV_VIEW_GETSET(Int64, std::int64_t)
ZKV_VIEW_GETSET(Double, double)
ZKV_VIEW_GETSET(UChar, unsigned char)
ZKV_VIEW_GETSET(UShort, unsigned short)
ZKV_VIEW_GETSET(UInt, unsigned int)
ZKV_VIEW_GETSET(UInt64, std::uint64_t)
ZKV_VIEW_GETSET(Bool, bool)
ZKV_VIEW_GETSET(Word32, unsigned int)
#undef ZKV_VIEW_GETSET

template <typename T>
eVariantErrors VarIndirect<T>::increment(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirect<T>::decrement(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirect<T>::toString(std::string& out, std::uint32_t i) {
  return inner.toString(out, i);
}

template <typename T>
eVariantErrors VarIndirect<T>::fromString(std::string, std::uint32_t) {
  return VARIANT_ILLEGAL_SET;
}

template <typename T>
eVariantErrors VarIndirect<T>::toStringRadix(std::string& out, std::uint32_t i, bool hex) {
  return inner.toStringRadix(out, i, hex);
}

template <typename T>
void* VarIndirect<T>::elementAddress(std::uint32_t i) {
  // Goes through the entry, which getTarget also hands to callers, so its variable is tested
  // instead of being taken for granted.
  return entry.variable ? entry.variable->elementAddress(i) : nullptr;
}

template <typename T>
const void* VarIndirect<T>::elementAddressConst(std::uint32_t i) {
  return entry.variable ? entry.variable->elementAddressConst(i) : nullptr;
}

template <typename T>
std::uint32_t VarIndirect<T>::indexOfAddress(const void* address) {
  return entry.variable ? entry.variable->indexOfAddress(address) : 0;
}

template <typename T>
std::uint32_t VarIndirect<T>::bytesFromIndex(std::uint32_t i) {
  // Two limits apply because attach changes inner but not byteSize. After a bind to 12 bytes and
  // an attach of one 4-byte element, byteSize still says 12 and the inner buffer supplies the
  // tighter limit.
  return std::min(VarVariant::bytesFromIndex(i), inner.bytesFromIndex(i));
}

// Works out the new range first and changes the view only afterwards, so a refused index leaves
// the old binding intact. A null target skips the calculation and attaches null with 0 bytes. A
// view of 2-byte elements bound to element 3 of ten 4-byte elements gets 28 bytes, hence 14
// elements.
template <typename T>
eVariantErrors VarIndirect<T>::bindTo(VarVariant* target, std::uint32_t i) {
  void* storage = nullptr;
  std::uint32_t units = 0;
  if (target != nullptr) {
    if (const eVariantErrors rc = viewRange(*target, i, sizeof(T), storage, units); rc != VARIANT_NO_ERROR)
      return rc;
  }
  const std::uint32_t bytes = units * static_cast<std::uint32_t>(sizeof(T));  // fits: viewRange caps units
  // The false makes inner borrow the storage; were it to take ownership, the target's bytes would
  // be released twice.
  inner.attachBytes(storage, bytes, false);
  byteSize = bytes;
  index = 0;
  // An emptied view has nothing to lose, so it does not register; one that registered earlier
  // stays registered.
  if (storage != nullptr) watchDeletions();
  return VARIANT_NO_ERROR;
}

// Matches by address, not by the variable it was bound to. A view bound through another view
// therefore stays bound when that intermediate view is deleted, and is emptied when the variable
// owning the bytes goes.
template <typename T>
void VarIndirect<T>::forgetDeleted(VarVariant*, const void* storage, std::uint64_t bytes, const VariableEntry*) {
  if (!inside(inner.elementAddressConst(0), storage, bytes)) return;
  inner.attachBytes(nullptr, 0, false);
  byteSize = 0;
  index = 0;
}

template <typename T>
eVariantErrors VarIndirect<T>::bind(VariableEntry* target, std::uint32_t i) {
  return bindTo(target != nullptr ? target->variable : nullptr, i);
}

template <typename T>
eVariantErrors VarIndirect<T>::bindVariant(VarVariant* target, std::uint32_t i) {
  return bindTo(target, i);
}

template <typename T>
eVariantErrors VarIndirect<T>::getTarget(VariableEntry*& out, std::uint32_t) {
  // The index is ignored and the result is not null even for an empty view; emptiness shows only
  // in the inner buffer behind the entry.
  out = &entry;
  return VARIANT_NO_ERROR;
}

template <typename T>
void VarIndirect<T>::attach(T* storage, std::uint32_t elementCount) {
  // Does not register for release notices, so the caller must keep the storage alive while the
  // view uses it. The byteSize of the last bind still limits bytesFromIndex.
  inner.attach(storage, elementCount, false);
}

// The member definitions exist only in this source file and the header declares these
// instantiations extern, so a new element type must be added in both places or it fails to link.
// There is no bool here because the class rejects it.
template class VarIndirect<char>;
template class VarIndirect<unsigned char>;
template class VarIndirect<short>;
template class VarIndirect<unsigned short>;
template class VarIndirect<int>;
template class VarIndirect<unsigned int>;
template class VarIndirect<std::int64_t>;
template class VarIndirect<std::uint64_t>;
template class VarIndirect<double>;

// ---------------------------------------------------------------------------------
// VarIndirectStruct

VarIndirectStruct::VarIndirectStruct() : VarIndirectBase(kTypeUInt8) {
  // Same wiring as VarIndirect, but the element is a single byte, so counts and byte sizes are the
  // same number.
  kind = 1;
  index = 0;
  count = 1;
  byteSize = 1;
  elementSize = 1;
  entry.type = kTypeUInt8;
  entry.kind = kKindPointer;
  entry.pointerDepth = 1;
  entry.variable = &inner;
}

VarIndirectStruct::~VarIndirectStruct() = default;

#define ZKV_SVIEW_GETSET(Name, Type)                                                                    \
  eVariantErrors VarIndirectStruct::get##Name(Type& out, std::uint32_t o) { return inner.get##Name(out, o); } \
  eVariantErrors VarIndirectStruct::set##Name(Type in, std::uint32_t o) { return inner.set##Name(in, o); }

// The offset counts bytes whatever the accessed type: consecutive 4-byte integers lie at 0, 4 and
// 8, not at 0, 1 and 2.
ZKV_SVIEW_GETSET(Char, char)
ZKV_SVIEW_GETSET(Short, short)
ZKV_SVIEW_GETSET(Int, int)
ZKV_SVIEW_GETSET(Int64, std::int64_t)
ZKV_SVIEW_GETSET(Double, double)
ZKV_SVIEW_GETSET(UChar, unsigned char)
ZKV_SVIEW_GETSET(UShort, unsigned short)
ZKV_SVIEW_GETSET(UInt, unsigned int)
ZKV_SVIEW_GETSET(UInt64, std::uint64_t)
ZKV_SVIEW_GETSET(Bool, bool)
ZKV_SVIEW_GETSET(Word32, unsigned int)
#undef ZKV_SVIEW_GETSET

eVariantErrors VarIndirectStruct::increment(std::uint32_t) { return VARIANT_ILLEGAL_GET; }
eVariantErrors VarIndirectStruct::decrement(std::uint32_t) { return VARIANT_ILLEGAL_GET; }

eVariantErrors VarIndirectStruct::toString(std::string& out, std::uint32_t o) { return inner.toString(out, o); }
eVariantErrors VarIndirectStruct::fromString(std::string, std::uint32_t) { return VARIANT_ILLEGAL_SET; }
eVariantErrors VarIndirectStruct::toStringRadix(std::string& out, std::uint32_t o, bool hex) {
  return inner.toStringRadix(out, o, hex);
}

void* VarIndirectStruct::elementAddress(std::uint32_t o) {
  return entry.variable ? entry.variable->elementAddress(o) : nullptr;
}

const void* VarIndirectStruct::elementAddressConst(std::uint32_t o) {
  return entry.variable ? entry.variable->elementAddressConst(o) : nullptr;
}

std::uint32_t VarIndirectStruct::indexOfAddress(const void* address) {
  return entry.variable ? entry.variable->indexOfAddress(address) : 0;
}

std::uint32_t VarIndirectStruct::bytesFromIndex(std::uint32_t o) {
  return std::min(VarVariant::bytesFromIndex(o), inner.bytesFromIndex(o));
}

// Here i counts elements of the target, while offsets into the bound view count bytes: binding to
// element 3 of ten 4-byte elements covers 28 bytes, and offset 4 is then the target's element 4.
// As with the typed views, a refused index changes nothing.
eVariantErrors VarIndirectStruct::bindTo(VarVariant* target, std::uint32_t i) {
  void* storage = nullptr;
  std::uint32_t bytes = 0;
  if (target != nullptr) {
    if (const eVariantErrors rc = viewRange(*target, i, 1, storage, bytes); rc != VARIANT_NO_ERROR) return rc;
  }
  inner.attach(storage, bytes, false);
  byteSize = bytes;
  index = 0;
  if (storage != nullptr) watchDeletions();
  return VARIANT_NO_ERROR;
}

// As for typed views, the match is on the address of the viewed bytes, not on the variable that
// was bound.
void VarIndirectStruct::forgetDeleted(VarVariant*, const void* storage, std::uint64_t bytes, const VariableEntry*) {
  if (!inside(inner.elementAddressConst(0), storage, bytes)) return;
  inner.attach(nullptr, 0, false);
  byteSize = 0;
  index = 0;
}

eVariantErrors VarIndirectStruct::bind(VariableEntry* target, std::uint32_t i) {
  return bindTo(target != nullptr ? target->variable : nullptr, i);
}

eVariantErrors VarIndirectStruct::bindVariant(VarVariant* target, std::uint32_t i) { return bindTo(target, i); }

eVariantErrors VarIndirectStruct::getTarget(VariableEntry*& out, std::uint32_t) {
  out = &entry;
  return VARIANT_NO_ERROR;
}

// Borrows the bytes without registering for release notices and without touching byteSize.
void VarIndirectStruct::attach(void* storage, std::uint32_t byteCount) { inner.attach(storage, byteCount, false); }

// ---------------------------------------------------------------------------------
// VarIndirectPtr<T>

template <typename T>
VarIndirectPtr<T>::VarIndirectPtr(std::int32_t pointerDepth, ScriptTypeCode elementTypeCode)
    : VarIndirectBase(elementTypeCode) {
  // The kind of a pointer is its depth and is not checked here; it must be 2 or more, since kind 1
  // is what marks a view in variableReleased and readableBytesAt. The factory returns null for
  // smaller depths.
  kind = pointerDepth;
  index = 0;
  count = 1;
  byteSize = sizeof(T);
  elementSize = sizeof(T);
}

template <typename T>
VarIndirectPtr<T>::~VarIndirectPtr() = default;

// A pointer refuses every typed access and leaves `out` untouched.
#define ZKV_PTR_GETSET(Name, Type)                                                                     \
  template <typename T>                                                                                \
  eVariantErrors VarIndirectPtr<T>::get##Name(Type&, std::uint32_t) { return VARIANT_ILLEGAL_GET; }    \
  template <typename T>                                                                                \
  eVariantErrors VarIndirectPtr<T>::set##Name(Type, std::uint32_t) { return VARIANT_ILLEGAL_SET; }

ZKV_PTR_GETSET(Char, char)
ZKV_PTR_GETSET(Short, short)
ZKV_PTR_GETSET(Int, int)
ZKV_PTR_GETSET(Int64, std::int64_t)
ZKV_PTR_GETSET(Double, double)
ZKV_PTR_GETSET(UChar, unsigned char)
ZKV_PTR_GETSET(UShort, unsigned short)
ZKV_PTR_GETSET(UInt, unsigned int)
ZKV_PTR_GETSET(UInt64, std::uint64_t)
ZKV_PTR_GETSET(Bool, bool)
ZKV_PTR_GETSET(Word32, unsigned int)
#undef ZKV_PTR_GETSET

template <typename T>
eVariantErrors VarIndirectPtr<T>::increment(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::decrement(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::toString(std::string&, std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::fromString(std::string, std::uint32_t) {
  return VARIANT_ILLEGAL_SET;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::toStringRadix(std::string&, std::uint32_t, bool) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
void* VarIndirectPtr<T>::elementAddress(std::uint32_t) {
  // The null address makes readableBytesAt report 0 bytes, so a view bound to a pointer comes out
  // empty instead of following it.
  return nullptr;
}

template <typename T>
const void* VarIndirectPtr<T>::elementAddressConst(std::uint32_t) {
  return nullptr;
}

template <typename T>
std::uint32_t VarIndirectPtr<T>::indexOfAddress(const void*) {
  return 0;
}

template <typename T>
std::uint32_t VarIndirectPtr<T>::bytesFromIndex(std::uint32_t) {
  return 0;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::bind(VariableEntry* newTarget, std::uint32_t) {
  // Stored at once and taken back on each refusing path, so a failed bind also drops the previous
  // target.
  target = newTarget;
  VarVariant* v = newTarget != nullptr ? newTarget->variable : nullptr;
  // Depths are compared in 64 bits so that adding 1 to a kind cannot overflow.
  const std::int64_t depth = kind;
  bool fits = false;
  // The class of the target is settled first and its depth second, which decides the error code. A
  // depth 2 pointer takes a view; a depth 3 pointer takes a pointer of depth 2 or a pointer array
  // of depth 3. A view offered to a depth 3 pointer has the right class but not the right depth
  // and gives VARIANT_DEREFERENCE.
  if (v != nullptr && isViewOf<T>(v)) {
    fits = depth == 2;
  } else if (auto* p = dynamic_cast<VarIndirectPtr<T>*>(v)) {
    fits = depth == std::int64_t{p->getKind()} + 1;
  } else if (auto* pv = dynamic_cast<VarIndirectPtrVector<T>*>(v)) {
    fits = depth == pv->getKind();
  } else {
    // A null entry or an entry without a variable ends up here too, because dynamic_cast of a null
    // pointer gives null.
    target = nullptr;
    return VARIANT_INDIRECT_REFERENCE;
  }
  if (!fits) {
    target = nullptr;
    return VARIANT_DEREFERENCE;
  }
  watchDeletions();
  return VARIANT_NO_ERROR;
}

template <typename T>
void VarIndirectPtr<T>::forgetDeleted(VarVariant* deleted, const void*, std::uint64_t, const VariableEntry* ownEntry) {
  // Reads the target entry's variable, so the entry must still exist when the release is
  // announced.
  if (reaches(target, deleted, ownEntry)) target = nullptr;
}

template <typename T>
eVariantErrors VarIndirectPtr<T>::getTarget(VariableEntry*& out, std::uint32_t) {
  // Succeeds with a null entry when the pointer is unbound; callers must test the entry as well as
  // the code, as readableBytesAt does.
  out = target;
  return VARIANT_NO_ERROR;
}

// Unlike the views, pointers are instantiated for bool; isViewOf maps that case to a char view
// with the bool type code.
template class VarIndirectPtr<bool>;
template class VarIndirectPtr<char>;
template class VarIndirectPtr<unsigned char>;
template class VarIndirectPtr<short>;
template class VarIndirectPtr<unsigned short>;
template class VarIndirectPtr<int>;
template class VarIndirectPtr<unsigned int>;
template class VarIndirectPtr<std::int64_t>;
template class VarIndirectPtr<std::uint64_t>;
template class VarIndirectPtr<double>;

// ---------------------------------------------------------------------------------
// VarIndirectPtrVector<T>

template <typename T>
VarIndirectPtrVector<T>::VarIndirectPtrVector(std::uint32_t elementCount, std::int32_t pointerDepth,
                                              ScriptTypeCode elementTypeCode)
    : VarIndirectBase(elementTypeCode) {
  kind = pointerDepth;
  index = 0;
  count = 1;
  // Each slot counts as 4 bytes in the sizes reported, whatever the size of a real pointer. These
  // figures must not be used to address the slots vector.
  elementSize = 4;
  // Keeps 4 * elementCount within 32 bits: 1073741823 slots give 4294967292 bytes, while one more
  // would wrap to 0.
  if (elementCount > kMaxU32 / 4) throw VariantFailure{VARIANT_ALLOCATION};
  try {
    slots.assign(elementCount, nullptr);
  } catch (const std::bad_alloc&) {
    // Turned into the engine's own failure type, so running out of memory reaches the caller in
    // the same form as a count that is too large.
    throw VariantFailure{VARIANT_ALLOCATION};
  }
  slotCount = elementCount;
  byteSize = 4 * elementCount;
}

template <typename T>
VarIndirectPtrVector<T>::~VarIndirectPtrVector() = default;

// Sets rc on every path and keeps two failures apart: VARIANT_BOUNDARY for an index past the last
// slot, VARIANT_INDIRECT_REFERENCE for a slot that leads nowhere. The accessors below choose their
// output by that difference.
template <typename T>
VarVariant* VarIndirectPtrVector<T>::slotVariable(std::uint32_t i, eVariantErrors& rc) const {
  if (i >= slotCount) {
    rc = VARIANT_BOUNDARY;
    return nullptr;
  }
  const VariableEntry* e = slots[i];
  if (e == nullptr || e->variable == nullptr) {
    rc = VARIANT_INDIRECT_REFERENCE;
    return nullptr;
  }
  rc = VARIANT_NO_ERROR;
  return e->variable;
}

// Element i is element 0 of slot i's variable. An unset slot reads as zero.
#define ZKV_PTRVEC_GETSET(Name, Type)                                                  \
  template <typename T>                                                                \
  eVariantErrors VarIndirectPtrVector<T>::get##Name(Type& out, std::uint32_t i) {      \
    eVariantErrors rc;                                                                 \
    VarVariant* v = slotVariable(i, rc);                                               \
    if (v == nullptr) {                                                                \
      if (rc == VARIANT_INDIRECT_REFERENCE) out = static_cast<Type>(0);                          \
      return rc;                                                                       \
    }                                                                                  \
    return v->get##Name(out, 0);                                                       \
  }                                                                                    \
  template <typename T>                                                                \
  eVariantErrors VarIndirectPtrVector<T>::set##Name(Type in, std::uint32_t i) {        \
    eVariantErrors rc;                                                                 \
    VarVariant* v = slotVariable(i, rc);                                               \
    return v != nullptr ? v->set##Name(in, 0) : rc;                                    \
  }

// Reading an unset slot stores zero but still returns VARIANT_INDIRECT_REFERENCE, so the zero is
// not a sign of success. An index out of range leaves the output as it was.
ZKV_PTRVEC_GETSET(Char, char)
ZKV_PTRVEC_GETSET(Short, short)
ZKV_PTRVEC_GETSET(Int, int)
ZKV_PTRVEC_GETSET(Int64, std::int64_t)
ZKV_PTRVEC_GETSET(Double, double)
ZKV_PTRVEC_GETSET(UChar, unsigned char)
ZKV_PTRVEC_GETSET(UShort, unsigned short)
ZKV_PTRVEC_GETSET(UInt, unsigned int)
ZKV_PTRVEC_GETSET(UInt64, std::uint64_t)
ZKV_PTRVEC_GETSET(Bool, bool)
ZKV_PTRVEC_GETSET(Word32, unsigned int)
#undef ZKV_PTRVEC_GETSET

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::increment(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::decrement(std::uint32_t) {
  return VARIANT_ILLEGAL_GET;
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::toString(std::string& out, std::uint32_t i) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  // Must come before the null test, since v is null in this case as well and the message would be
  // replaced by an empty string.
  if (rc == VARIANT_BOUNDARY) {
    out = kIllegalIndirection;
    return rc;
  }
  if (v == nullptr) {
    out.clear();
    return rc;
  }
  return v->toString(out, 0);
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::fromString(std::string text, std::uint32_t i) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  return v != nullptr ? v->fromString(std::move(text), 0) : rc;
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::toStringRadix(std::string& out, std::uint32_t i, bool hex) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  if (v == nullptr) {
    // Differs from toString: an index out of range leaves the text untouched and supplies no
    // message.
    if (rc == VARIANT_INDIRECT_REFERENCE) out.clear();
    return rc;
  }
  return v->toStringRadix(out, 0, hex);
}

template <typename T>
void* VarIndirectPtrVector<T>::elementAddress(std::uint32_t i) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  return v != nullptr ? v->elementAddress(0) : nullptr;
}

template <typename T>
const void* VarIndirectPtrVector<T>::elementAddressConst(std::uint32_t i) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  return v != nullptr ? v->elementAddressConst(0) : nullptr;
}

template <typename T>
std::uint32_t VarIndirectPtrVector<T>::indexOfAddress(const void*) {
  return 0;
}

template <typename T>
std::uint32_t VarIndirectPtrVector<T>::bytesFromIndex(std::uint32_t i) {
  eVariantErrors rc;
  VarVariant* v = slotVariable(i, rc);
  // The measured length is 64-bit and is clamped, not truncated, so a very large target cannot
  // appear to be small.
  return v != nullptr ? static_cast<std::uint32_t>(std::min<std::uint64_t>(readableBytes(*v, 0), kMaxU32)) : 0;
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::bind(VariableEntry* target, std::uint32_t i) {
  // Checked before anything is changed, so a bad index alters no slot; the later refusals do clear
  // the slot.
  if (i >= slotCount) return VARIANT_BOUNDARY;
  VarVariant* v = target != nullptr ? target->variable : nullptr;
  if (v == nullptr) {
    slots[i] = nullptr;
    return VARIANT_INDIRECT_REFERENCE;
  }
  const std::int64_t depth = kind;
  const std::int64_t targetKind = v->getKind();
  // Two levels down, the entry itself goes into the slot: an array of depth 2 takes a target of
  // kind 0 directly, and one of depth 3 takes a view.
  if (depth == targetKind + 2) {
    slots[i] = target;
    watchDeletions();
    return VARIANT_NO_ERROR;
  }
  if (depth == targetKind + 1) {
    // One level down: a view or pointer stands for what it designates.
    if (auto* ind = dynamic_cast<VarIndirectBase*>(v)) {
      // The code from getTarget is ignored and designated starts as null, so an unbound pointer
      // leaves the slot unset while bind still reports success. The slot keeps what a pointer
      // designated at this moment and does not follow a later rebinding of it; with a view it gets
      // the view's own entry and does follow.
      VariableEntry* designated = nullptr;
      ind->getTarget(designated, 0);
      slots[i] = designated;
    } else {
      slots[i] = target;
    }
    watchDeletions();
    return VARIANT_NO_ERROR;
  }
  slots[i] = nullptr;
  return VARIANT_DEREFERENCE;
}

template <typename T>
void VarIndirectPtrVector<T>::forgetDeleted(VarVariant* deleted, const void*, std::uint64_t,
                                            const VariableEntry* ownEntry) {
  // Several slots may hold the same entry, so the loop runs through the whole array and does not
  // stop at the first match.
  for (VariableEntry*& slot : slots)
    if (reaches(slot, deleted, ownEntry)) slot = nullptr;
}

template <typename T>
eVariantErrors VarIndirectPtrVector<T>::getTarget(VariableEntry*& out, std::uint32_t i) {
  // Leaves out untouched on failure, so callers set it to null beforehand. An unset slot is not a
  // failure: it gives a null entry with VARIANT_NO_ERROR.
  if (i >= slotCount) return VARIANT_BOUNDARY;
  out = slots[i];
  return VARIANT_NO_ERROR;
}

template class VarIndirectPtrVector<bool>;
template class VarIndirectPtrVector<char>;
template class VarIndirectPtrVector<unsigned char>;
template class VarIndirectPtrVector<short>;
template class VarIndirectPtrVector<unsigned short>;
template class VarIndirectPtrVector<int>;
template class VarIndirectPtrVector<unsigned int>;
template class VarIndirectPtrVector<std::int64_t>;
template class VarIndirectPtrVector<std::uint64_t>;
template class VarIndirectPtrVector<double>;
