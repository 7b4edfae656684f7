/*
 * Wraps the reads and writes of three kinds of variable so that their owning plug-in is told about
 * them. Each variable holds a VarCallbackLink, whose busy flag is raised while the owner runs and
 * stops nested notifications. Reads call refresh first and then use the base class operation;
 * writes run the base operation first and then call apply. Scalars restore their old bytes
 * themselves, while views and pointer vectors hand finishWrite an undo step. What can be undone is
 * therefore saved before the base operation changes it.
 */
#include "PlugIns/framework/VarCallback.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "PlugIns/framework/PlugInBase.h"

// ---------------------------------------------------------------------------------
// VarCallbackLink

void VarCallbackLink::refresh() {
  // The scope raises busy for the length of the owner's call. When refreshVariable stores a fresh
  // value through the same variable, the nested apply() stops here and the store is a plain one. A
  // null owner leaves the variable working as an ordinary one.
  if (busy_ || owner_ == nullptr) return;
  QuietScope busy(*this);
  owner_->refreshVariable(cookie_);
}

// Shares the busy flag with refresh(), so an owner that reads the variable inside applyVariable
// sees the value just written and does not set off a refresh that could replace it.
void VarCallbackLink::apply() {
  if (busy_ || owner_ == nullptr) return;
  QuietScope busy(*this);
  owner_->applyVariable(cookie_);
}

eVariantErrors VarCallbackLink::refreshCode() {
  try {
    // Only an eVariantErrors value becomes a result. Any other exception from the owner leaves
    // through here, after QuietScope has put busy back.
    refresh();
  } catch (eVariantErrors refused) {
    return refused;
  }
  return VARIANT_NO_ERROR;
}

eVariantErrors VarCallbackLink::applyCode() {
  try {
    apply();
  } catch (eVariantErrors refused) {
    return refused;
  }
  return VARIANT_NO_ERROR;
}

namespace {

// Applies after a write whose own outcome is `rc`. A refusal of a write that had
// succeeded undoes it and becomes the result; after a failed write the write's own
// code stands. Any other exception undoes a successful write and passes on.
template <typename Undo>
eVariantErrors finishWrite(VarCallbackLink& link, eVariantErrors rc, Undo&& undo) {
  // The write has already happened: callers pass it as the argument that gives rc, so it is
  // evaluated before this body starts. The owner is notified even when that write failed.
  try {
    link.apply();
  } catch (eVariantErrors refused) {
    // For example, a write that failed with VARIANT_BOUNDARY and is then refused with
    // VARIANT_ASSIGNMENT still returns VARIANT_BOUNDARY, and undo is not run because there is no
    // successful write to take back.
    if (rc != VARIANT_NO_ERROR) return rc;
    undo();
    return refused;
  } catch (...) {
    if (rc == VARIANT_NO_ERROR) undo();
    throw;
  }
  return rc;
}

// Refresh for an operation that answers no code: a refusal is ignored and the
// operation answers from the state as it stands.
void refreshIgnoringRefusal(VarCallbackLink& link) {
  // Swallows eVariantErrors only; other exceptions still reach the caller. Callers read their base
  // state after this, so they see whatever the owner stored before it refused.
  try {
    link.refresh();
  } catch (eVariantErrors) {
  }
}

// A copy of the first bytes behind an element, to put back when a write through the
// element is refused. Only bytes that really lie behind the element are copied.
class ByteSnapshot {
 public:
  // Copies the smaller of the two lengths: with 3 bytes left behind the element and 8 wanted, 3
  // are saved. A null address saves nothing and makes restore() do nothing.
  ByteSnapshot(void* address, std::uint64_t readable, std::uint64_t wanted)
      : address_(static_cast<unsigned char*>(address)) {
    if (address_ == nullptr) return;
    bytes_.assign(address_, address_ + std::min(readable, wanted));
  }
  // Writes back to the address taken at construction without looking the element up again, so that
  // storage has to stay in place while the owner is being notified.
  void restore() const {
    if (address_ != nullptr && !bytes_.empty()) std::memcpy(address_, bytes_.data(), bytes_.size());
  }

 private:
  // Not owned; it points into the variable that the write goes to.
  unsigned char* address_;
  std::vector<unsigned char> bytes_;
};

// The widest element a typed write or a scalar's fromString stores.
constexpr std::uint64_t kWidestElement = 8;

}  // namespace

// ---------------------------------------------------------------------------------
// VarValueCallback<T>

template <typename T>
VarValueCallback<T>::VarValueCallback(PlugInBase* owner, std::int32_t cookie) : link(owner, cookie) {}

// A refusal leaves as a thrown eVariantErrors before the value is read, so the caller gets no
// stale value. Inside a notification or quiet operation the refresh does nothing and this is a
// plain read.
template <typename T>
T VarValueCallback<T>::getRaw() {
  link.refresh();
  return VarValue<T>::getRaw();
}

template <typename T>
void VarValueCallback<T>::setRaw(const T& newValue) {
  // With busy set nobody would be notified and so nobody could refuse, which makes the saved copy
  // needless.
  if (link.isBusy()) {
    VarValue<T>::setRaw(newValue);
    return;
  }
  // The stored bytes as they are (a bool may hold any byte written through its address).
  std::array<unsigned char, sizeof(T)> saved;
  // Copied as bytes and not as a T, so that the restore brings back the exact pattern, even one
  // that is no regular value of the type.
  std::memcpy(saved.data(), &this->value, sizeof(T));
  VarValue<T>::setRaw(newValue);
  try {
    link.apply();
  } catch (...) {
    // Runs for every exception, not just a refusal. The bytes go back directly, without another
    // setRaw(), so the owner is not notified a second time.
    std::memcpy(&this->value, saved.data(), sizeof(T));
    throw;
  }
}

// Each quiet accessor raises busy and then calls its ordinary counterpart. The refresh() and
// apply() calls reached from there return at once, so the conversion and index rules stay in one
// place. QuietScope puts back the former flag, so a quiet call made inside a notification leaves
// busy set when it ends.
#define ZKV_VARCALLBACK_DEFINE_QUIET(Name, Type)                                          \
  template <typename T>                                                                   \
  eVariantErrors VarValueCallback<T>::quietGet##Name(Type& out, std::uint32_t index) {    \
    VarCallbackLink::QuietScope quiet(link);                                              \
    return this->get##Name(out, index);                                                   \
  }                                                                                       \
  template <typename T>                                                                   \
  eVariantErrors VarValueCallback<T>::quietSet##Name(Type value, std::uint32_t index) {   \
    VarCallbackLink::QuietScope quiet(link);                                              \
    return this->set##Name(value, index);                                                 \
  }

// Expands to eleven get and set pairs, in the order of the header's list. Word32 and UInt have the
// same C++ type but stay separate functions because their names differ.
ZKV_VARCALLBACK_QUIET_ACCESSORS(ZKV_VARCALLBACK_DEFINE_QUIET)
#undef ZKV_VARCALLBACK_DEFINE_QUIET

template <typename T>
eVariantErrors VarValueCallback<T>::quietToString(std::string& out, std::uint32_t index) {
  VarCallbackLink::QuietScope quiet(link);
  return this->toString(out, index);
}

// The text is taken by value and moved on, so the scope adds no second copy of it.
template <typename T>
eVariantErrors VarValueCallback<T>::quietFromString(std::string text, std::uint32_t index) {
  VarCallbackLink::QuietScope quiet(link);
  return this->fromString(std::move(text), index);
}

template <typename T>
eVariantErrors VarValueCallback<T>::quietToStringRadix(std::string& out, std::uint32_t index) {
  VarCallbackLink::QuietScope quiet(link);
  return this->toStringRadix(out, index, false);
}

// The templates are defined only in this source file, so each type declared extern in the header
// needs its line here; without it, users of that type fail to link.
template class VarValueCallback<bool>;
template class VarValueCallback<char>;
template class VarValueCallback<unsigned char>;
template class VarValueCallback<short>;
template class VarValueCallback<unsigned short>;
template class VarValueCallback<int>;
template class VarValueCallback<unsigned int>;
template class VarValueCallback<std::int64_t>;
template class VarValueCallback<std::uint64_t>;
template class VarValueCallback<double>;

// ---------------------------------------------------------------------------------
// VarIndirectCallback<T>

template <typename T>
VarIndirectCallback<T>::VarIndirectCallback(PlugInBase* owner, std::int32_t cookie, ScriptTypeCode elementTypeCode)
    : VarIndirect<T>(elementTypeCode), link(owner, cookie) {}

// The new binding is made before the owner is asked, so applyVariable already finds the view on
// its new target. All four saved values describe one binding and must be put back together, or the
// index and byte size would no longer match the storage.
template <typename T>
eVariantErrors VarIndirectCallback<T>::bind(VariableEntry* target, std::uint32_t) {
  // What the view covers now, to put back when the owner refuses the new binding.
  T* const savedStorage = static_cast<T*>(this->inner.elementAddress(0));
  const std::uint32_t savedCount = this->inner.getCount();
  const std::uint32_t savedBytes = this->byteSize;
  const std::uint32_t savedIndex = this->index;
  // The view always starts at the target's first element (binding at 0 cannot fail).
  const eVariantErrors rc = VarIndirect<T>::bind(target, 0);
  return finishWrite(link, rc, [&] {
    this->inner.attach(savedStorage, savedCount, false);
    this->byteSize = savedBytes;
    this->index = savedIndex;
  });
}

// The entry waits in a local until the refresh has passed. Writing it straight to out would change
// the caller's pointer even when the owner refuses.
template <typename T>
eVariantErrors VarIndirectCallback<T>::getTarget(VariableEntry*& out, std::uint32_t) {
  VariableEntry* own = nullptr;
  VarIndirect<T>::getTarget(own, 0);
  if (const eVariantErrors rc = link.refreshCode(); rc != VARIANT_NO_ERROR) return rc;
  out = own;
  return VARIANT_NO_ERROR;
}

// Must match the header's extern list for this template, which has no bool view.
template class VarIndirectCallback<char>;
template class VarIndirectCallback<unsigned char>;
template class VarIndirectCallback<short>;
template class VarIndirectCallback<unsigned short>;
template class VarIndirectCallback<int>;
template class VarIndirectCallback<unsigned int>;
template class VarIndirectCallback<std::int64_t>;
template class VarIndirectCallback<std::uint64_t>;
template class VarIndirectCallback<double>;

// ---------------------------------------------------------------------------------
// VarIndirectPtrVectorCallback<T>

template <typename T>
VarIndirectPtrVectorCallback<T>::VarIndirectPtrVectorCallback(PlugInBase* owner, std::int32_t cookie,
                                                              std::uint32_t elementCount, std::int32_t pointerDepth,
                                                              ScriptTypeCode elementTypeCode)
    : Base(elementCount, pointerDepth, elementTypeCode), link(owner, cookie) {}

// Reads refresh first; writes keep the bytes they may overwrite and apply afterwards.
#define ZKV_PTRVEC_CALLBACK_GETSET(Name, Type)                                                       \
  template <typename T>                                                                              \
  eVariantErrors VarIndirectPtrVectorCallback<T>::get##Name(Type& out, std::uint32_t i) {            \
    if (const eVariantErrors rc = link.refreshCode(); rc != VARIANT_NO_ERROR) return rc;             \
    return Base::get##Name(out, i);                                                                  \
  }                                                                                                  \
  template <typename T>                                                                              \
  eVariantErrors VarIndirectPtrVectorCallback<T>::set##Name(Type in, std::uint32_t i) {              \
    const ByteSnapshot saved(Base::elementAddress(i), Base::bytesFromIndex(i), kWidestElement);      \
    return finishWrite(link, Base::set##Name(in, i), [&] { saved.restore(); });                      \
  }

// In the setters the snapshot has to be a statement of its own before finishWrite, because the
// write runs while that call's arguments are evaluated. The calls are qualified with Base so that
// taking the snapshot does not go through the overrides below, which would refresh first.
ZKV_VARIANT_TYPED_ACCESSORS(ZKV_PTRVEC_CALLBACK_GETSET)
#undef ZKV_PTRVEC_CALLBACK_GETSET

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::increment(std::uint32_t i) {
  return finishWrite(link, Base::increment(i), [] {});
}

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::decrement(std::uint32_t i) {
  return finishWrite(link, Base::decrement(i), [] {});
}

// The position is read before the base call moves it. If the owner then refuses, the vector goes
// back to that position, and the elements themselves are not touched.
template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::nextElement() {
  const std::uint32_t saved = this->index;
  return finishWrite(link, Base::nextElement(), [&] { this->index = saved; });
}

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::previousElement() {
  const std::uint32_t saved = this->index;
  return finishWrite(link, Base::previousElement(), [&] { this->index = saved; });
}

// Moving the position counts as a write, so the owner may refuse it: a successful step from 2 to 5
// is then set back to 2.
template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::setIndex(std::uint32_t i) {
  const std::uint32_t saved = this->index;
  return finishWrite(link, Base::setIndex(i), [&] { this->index = saved; });
}

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::toString(std::string& out, std::uint32_t i) {
  if (const eVariantErrors rc = link.refreshCode(); rc != VARIANT_NO_ERROR) return rc;
  return Base::toString(out, i);
}

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::fromString(std::string text, std::uint32_t i) {
  // A text write stores the text and its terminating zero, a scalar its whole value.
  const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{text.size()} + 1, kWidestElement);
  // The text "abc" needs 4 bytes, so the minimum of 8 applies; a text of 20 characters asks for
  // 21. ByteSnapshot cuts either down to what lies behind the element. The size is taken above,
  // before the text is moved away.
  const ByteSnapshot saved(Base::elementAddress(i), Base::bytesFromIndex(i), wanted);
  return finishWrite(link, Base::fromString(std::move(text), i), [&] { saved.restore(); });
}

// The refresh comes before the address is taken because the owner may rebuild the slots in it.
// Bytes the caller later stores through the returned pointer do not pass through here, so they
// cause no apply().
template <typename T>
void* VarIndirectPtrVectorCallback<T>::elementAddress(std::uint32_t i) {
  refreshIgnoringRefusal(link);
  return Base::elementAddress(i);
}

template <typename T>
const void* VarIndirectPtrVectorCallback<T>::elementAddressConst(std::uint32_t i) {
  refreshIgnoringRefusal(link);
  return Base::elementAddressConst(i);
}

// Gives 0 for any address; the refresh is the only effect.
template <typename T>
std::uint32_t VarIndirectPtrVectorCallback<T>::indexOfAddress(const void*) {
  refreshIgnoringRefusal(link);
  return 0;
}

template <typename T>
std::int32_t VarIndirectPtrVectorCallback<T>::getKind() {
  refreshIgnoringRefusal(link);
  return Base::getKind();
}

// Asked after the refresh, so a count changed by resetSlots() inside refreshVariable is the one
// returned.
template <typename T>
std::uint32_t VarIndirectPtrVectorCallback<T>::getCount() {
  refreshIgnoringRefusal(link);
  return Base::getCount();
}

template <typename T>
std::uint32_t VarIndirectPtrVectorCallback<T>::bytesFromIndex(std::uint32_t i) {
  refreshIgnoringRefusal(link);
  return Base::bytesFromIndex(i);
}

template <typename T>
std::uint32_t VarIndirectPtrVectorCallback<T>::getElementSize() {
  refreshIgnoringRefusal(link);
  return Base::getElementSize();
}

template <typename T>
std::uint32_t VarIndirectPtrVectorCallback<T>::getIndex() {
  refreshIgnoringRefusal(link);
  return Base::getIndex();
}

// An index out of range saves null here and leaves the error code to the base class.
template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::bind(VariableEntry* target, std::uint32_t i) {
  VariableEntry* const saved = i < this->slotCount ? this->slots[i] : nullptr;
  return finishWrite(link, Base::bind(target, i), [&] {
    // The range is tested again because the owner may call resetSlots() while it is notified. If
    // slot 3 was bound and the owner shrank the vector to 2 slots before refusing, nothing is
    // written back.
    if (i < this->slotCount) this->slots[i] = saved;
  });
}

template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::getTarget(VariableEntry*& out, std::uint32_t i) {
  if (const eVariantErrors rc = link.refreshCode(); rc != VARIANT_NO_ERROR) return rc;
  return Base::getTarget(out, i);
}

// The range check follows the refresh because the refresh may change the number of slots; an
// earlier check could pass an index that no longer exists.
template <typename T>
eVariantErrors VarIndirectPtrVectorCallback<T>::decimalText(std::string& out, std::uint32_t i) {
  if (const eVariantErrors rc = link.refreshCode(); rc != VARIANT_NO_ERROR) return rc;
  if (i >= this->slotCount) return VARIANT_BOUNDARY;
  // An unset slot gives the empty text and VARIANT_INDIRECT_REFERENCE.
  return Base::toStringRadix(out, i, false);
}

template <typename T>
void VarIndirectPtrVectorCallback<T>::resetSlots(std::uint32_t elementCount) {
  // Four bytes a slot, as the constructor counts them.
  if (elementCount > std::numeric_limits<std::uint32_t>::max() / 4) throw VariantFailure{VARIANT_ALLOCATION};
  // The new slots are built aside, so a failed allocation leaves the old vector, count and index
  // as they were. From the swap on nothing can throw.
  std::vector<VariableEntry*> fresh;
  try {
    fresh.assign(elementCount, nullptr);
  } catch (const std::bad_alloc&) {
    throw VariantFailure{VARIANT_ALLOCATION};
  }
  this->slots.swap(fresh);
  this->slotCount = elementCount;
  // The limit above keeps this product in 32 bits: 1073741823 slots give 4294967292, while one
  // more would wrap to 0.
  this->byteSize = 4 * elementCount;
  this->index = 0;
}

// Unlike the views above, this list includes bool, as the header's does.
template class VarIndirectPtrVectorCallback<bool>;
template class VarIndirectPtrVectorCallback<char>;
template class VarIndirectPtrVectorCallback<unsigned char>;
template class VarIndirectPtrVectorCallback<short>;
template class VarIndirectPtrVectorCallback<unsigned short>;
template class VarIndirectPtrVectorCallback<int>;
template class VarIndirectPtrVectorCallback<unsigned int>;
template class VarIndirectPtrVectorCallback<std::int64_t>;
template class VarIndirectPtrVectorCallback<std::uint64_t>;
template class VarIndirectPtrVectorCallback<double>;
