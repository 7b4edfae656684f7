// Views (pointers of depth 1) onto part of another variable's storage, pointers of
// depth 2 and more, and arrays of pointers. None of them owns what it reaches: the
// viewed storage and the bound entries must outlive their use through the variable.
// When the script deletes a variable (a run-time function's locals at the end of
// its command, clear all), every view, pointer and pointer slot that reaches it or
// its storage is unbound first, so nothing dereferences freed memory. A plug-in that
// frees or replaces storage it owns does not tell the views.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/ScriptTypeCode.h"
#include "engine/VarBuffer.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VariableRelease.h"

// Base of views and pointers: the element type they reach and, for views, the entry
// through which the view is dereferenced.
class VarIndirectBase : public VarVariant, private VariableReleaseObserver {
 public:
  ~VarIndirectBase() override = 0;
  std::int32_t getKind() override = 0;

  // Views: reach element `index` of the target on. Pointers: designate the target.
  virtual eVariantErrors bind(VariableEntry* target, std::uint32_t index) = 0;
  // The entry that dereferencing gives (null when unbound).
  virtual eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index);

  ScriptTypeCode getElementType() const { return elementType; }

 protected:
  explicit VarIndirectBase(ScriptTypeCode elementTypeCode) : elementType(elementTypeCode) {}
  VarIndirectBase(const VarIndirectBase&) = delete;
  VarIndirectBase& operator=(const VarIndirectBase&) = delete;

  // Bound to something the script may delete: from now on this variable hears of
  // the deletions made on this thread.
  void watchDeletions();
  // `deleted` is about to go, with the storage it owns (null, 0 for none) and, for a
  // view, the entry through which it is dereferenced: let go of any of them.
  virtual void forgetDeleted(VarVariant* deleted, const void* storage, std::uint64_t bytes,
                             const VariableEntry* ownEntry);

  ScriptTypeCode elementType;
  // For views: {type elementType, kind 1, depth 1, variable = the view's inner buffer}.
  VariableEntry entry;

 private:
  void variableReleased(VarVariant* variable) override;
  bool watching_ = false;
};

// The bytes that really lie behind v.elementAddressConst(i), within v's element
// count. Element i of a pointer array is the pointer in slot i: the bytes are those
// of the variable it designates, from that variable's element 0 (0 for an unset slot
// or an index past the last slot).
std::uint64_t readableBytes(VarVariant& v, std::uint32_t i);

// A view of T elements (every basic T but bool; a view of bool elements is a
// VarIndirect<char>). Element i of the view is element i of the viewed storage
// counted from where the view was bound. Reads, writes and text go to the inner
// buffer; the script changes viewed data through the dereferenced entry, so the view
// itself refuses increment, decrement and fromString.
template <typename T>
class VarIndirect : public VarIndirectBase {
  static_assert(!std::is_same_v<T, bool>, "a bool view is a VarIndirect<char>");

 public:
  explicit VarIndirect(ScriptTypeCode elementTypeCode);
  ~VarIndirect() override;

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override;

  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;

  std::int32_t getKind() override { return kind; }
  std::uint32_t getCount() override { return inner.getCount(); }
  // Never more than the inner buffer really covers (attach leaves byteSize alone).
  std::uint32_t bytesFromIndex(std::uint32_t index) override;

  // A null target (or an entry without a variable) empties the view. An index beyond
  // the target's element count gives VARIANT_BOUNDARY and leaves the view unchanged.
  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  // `out` = the view's own entry, whose variable is the inner buffer.
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;
  virtual eVariantErrors bindVariant(VarVariant* target, std::uint32_t index);
  // Borrows `elementCount` elements at `storage`; byteSize and index stay.
  virtual void attach(T* storage, std::uint32_t elementCount);

 protected:
  void forgetDeleted(VarVariant* deleted, const void* storage, std::uint64_t bytes,
                     const VariableEntry* ownEntry) override;

  VarBuffer<T> inner;

 private:
  eVariantErrors bindTo(VarVariant* target, std::uint32_t index);
};

extern template class VarIndirect<char>;
extern template class VarIndirect<unsigned char>;
extern template class VarIndirect<short>;
extern template class VarIndirect<unsigned short>;
extern template class VarIndirect<int>;
extern template class VarIndirect<unsigned int>;
extern template class VarIndirect<std::int64_t>;
extern template class VarIndirect<std::uint64_t>;
extern template class VarIndirect<double>;

// A view onto structure bytes; indexes are byte offsets into the viewed bytes.
class VarIndirectStruct : public VarIndirectBase {
 public:
  VarIndirectStruct();
  ~VarIndirectStruct() override;

  eVariantErrors increment(std::uint32_t offset) override;
  eVariantErrors decrement(std::uint32_t offset) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t offset) override;
  eVariantErrors fromString(std::string text, std::uint32_t offset) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t offset, bool hex) override;

  void* elementAddress(std::uint32_t offset) override;
  const void* elementAddressConst(std::uint32_t offset) override;
  std::uint32_t indexOfAddress(const void* address) override;

  std::int32_t getKind() override { return kind; }
  std::uint32_t getCount() override { return inner.getCount(); }
  std::uint32_t bytesFromIndex(std::uint32_t offset) override;

  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;
  virtual eVariantErrors bindVariant(VarVariant* target, std::uint32_t index);
  virtual void attach(void* storage, std::uint32_t byteCount);

 protected:
  void forgetDeleted(VarVariant* deleted, const void* storage, std::uint64_t bytes,
                     const VariableEntry* ownEntry) override;

  VarStruct inner;

 private:
  eVariantErrors bindTo(VarVariant* target, std::uint32_t index);
};

template <typename T>
class VarIndirectPtrVector;

// A pointer of depth 2 or more to the entry of a view, a pointer or a pointer array
// of the same element type. It holds no value of its own: typed access, text and
// addresses are refused; the virtual machine reaches the data through getTarget.
template <typename T>
class VarIndirectPtr : public VarIndirectBase {
 public:
  VarIndirectPtr(std::int32_t pointerDepth, ScriptTypeCode elementTypeCode);
  ~VarIndirectPtr() override;

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override;

  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;
  // A pointer has no storage of its own.
  std::uint32_t bytesFromIndex(std::uint32_t index) override;

  std::int32_t getKind() override { return kind; }

  // Accepts a VarIndirect<T> when the depth is 2, a VarIndirectPtr<T> one level
  // shallower, a VarIndirectPtrVector<T> of the same depth; VARIANT_DEREFERENCE for a
  // depth that does not fit, VARIANT_INDIRECT_REFERENCE for any other variable. A
  // refused binding leaves the pointer unbound. The index plays no part.
  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;

 protected:
  void forgetDeleted(VarVariant* deleted, const void* storage, std::uint64_t bytes,
                     const VariableEntry* ownEntry) override;

  VariableEntry* target = nullptr;
};

extern template class VarIndirectPtr<bool>;
extern template class VarIndirectPtr<char>;
extern template class VarIndirectPtr<unsigned char>;
extern template class VarIndirectPtr<short>;
extern template class VarIndirectPtr<unsigned short>;
extern template class VarIndirectPtr<int>;
extern template class VarIndirectPtr<unsigned int>;
extern template class VarIndirectPtr<std::int64_t>;
extern template class VarIndirectPtr<std::uint64_t>;
extern template class VarIndirectPtr<double>;

// An array of pointers: slot i designates an entry (or is unset). Element access with
// index i reaches element 0 of slot i's variable. The variable owns its slot array,
// never the entries in the slots.
template <typename T>
class VarIndirectPtrVector : public VarIndirectBase {
 public:
  // `elementCount` unset slots. Throws VariantFailure(VARIANT_ALLOCATION) when the
  // slots cannot be had or their byte size does not fit 32 bits.
  VarIndirectPtrVector(std::uint32_t elementCount, std::int32_t pointerDepth, ScriptTypeCode elementTypeCode);
  ~VarIndirectPtrVector() override;

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override;

  // Element 0 of slot i's variable; null for an index out of range or an unset slot.
  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;
  // The bytes that really lie behind elementAddress(index): those of slot i's variable
  // from its element 0 (0 for an index out of range or an unset slot).
  std::uint32_t bytesFromIndex(std::uint32_t index) override;

  std::int32_t getKind() override { return kind; }
  std::uint32_t getCount() override { return slotCount; }

  // Sets slot `index`: to the target when the depth is the target's kind + 2; when it
  // is the target's kind + 1, to what a view or pointer target designates (the target
  // itself otherwise); else the slot is unset and the result VARIANT_DEREFERENCE.
  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;

 protected:
  void forgetDeleted(VarVariant* deleted, const void* storage, std::uint64_t bytes,
                     const VariableEntry* ownEntry) override;

  std::vector<VariableEntry*> slots;
  std::uint32_t slotCount = 0;

 private:
  // The variable of slot i, or null with the code of the failure in `rc`.
  VarVariant* slotVariable(std::uint32_t i, eVariantErrors& rc) const;
};

extern template class VarIndirectPtrVector<bool>;
extern template class VarIndirectPtrVector<char>;
extern template class VarIndirectPtrVector<unsigned char>;
extern template class VarIndirectPtrVector<short>;
extern template class VarIndirectPtrVector<unsigned short>;
extern template class VarIndirectPtrVector<int>;
extern template class VarIndirectPtrVector<unsigned int>;
extern template class VarIndirectPtrVector<std::int64_t>;
extern template class VarIndirectPtrVector<std::uint64_t>;
extern template class VarIndirectPtrVector<double>;
