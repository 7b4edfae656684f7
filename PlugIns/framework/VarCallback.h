// Plug-in variables whose value lives in the plug-in. Before a read the owning
// plug-in's refreshVariable(cookie) may store a fresh value; after a write its
// applyVariable(cookie) takes the new value. The cookie is chosen by the plug-in when
// it creates the variable (as a rule the variable's id in its table).
//
// A notification may throw an eVariantErrors value to refuse the access (for example
// VARIANT_ASSIGNMENT for a value the plug-in rejects): the operation returns that code
// and a refused write is undone, so the variable keeps what it held before. While a
// notification of a variable runs, accesses to that same variable notify nobody, so a
// notification never recurses into itself.
//
// The variables belong to their plug-in and run on the session's worker thread; the
// busy flag is a plain field, not a lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"

class PlugInBase;

// Owner, cookie and busy flag of a callback variable, and its two notifications.
class VarCallbackLink {
 public:
  VarCallbackLink(PlugInBase* owner, std::int32_t cookie) : owner_(owner), cookie_(cookie) {}

  PlugInBase* getOwner() const { return owner_; }
  std::int32_t getCookie() const { return cookie_; }
  bool isBusy() const { return busy_; }

  // Tell the owner, unless a notification or quiet operation of this variable is
  // running. The owner's exceptions pass through; busy is restored on every exit.
  void refresh();
  void apply();
  // The same, with a refusal (a thrown eVariantErrors) returned as the result.
  eVariantErrors refreshCode();
  eVariantErrors applyCode();

  // Suppresses the notifications of the variable while it lives; puts the busy flag
  // back to what it was, also when an exception leaves the scope.
  class QuietScope {
   public:
    explicit QuietScope(VarCallbackLink& link) : flag_(link.busy_), saved_(link.busy_) { flag_ = true; }
    ~QuietScope() { flag_ = saved_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

   private:
    bool& flag_;
    bool saved_;
  };

 private:
  PlugInBase* owner_;  // not owned; null notifies nobody
  std::int32_t cookie_;
  bool busy_ = false;
};

// The quiet accessors of VarValueCallback, in their fixed order: X(Name, C++ type).
#define ZKV_VARCALLBACK_QUIET_ACCESSORS(X)                                                      \
  X(Char, char) X(Short, short) X(Int, int) X(Int64, std::int64_t) X(Word32, unsigned int)      \
  X(Double, double) X(UChar, unsigned char) X(UShort, unsigned short) X(UInt, unsigned int)    \
  X(UInt64, std::uint64_t) X(Bool, bool)

#define ZKV_VARCALLBACK_DECLARE_QUIET(Name, Type)                             \
  virtual eVariantErrors quietGet##Name(Type& out, std::uint32_t index);      \
  virtual eVariantErrors quietSet##Name(Type value, std::uint32_t index);

// A scalar of the plug-in. Every typed read refreshes before it reads, every typed
// write applies after it has stored; increment and decrement do both, the read first.
// The quiet operations do what their counterparts do without any notification: the
// owner uses them inside its own notifications and commands.
template <typename T>
class VarValueCallback : public VarValue<T> {
 public:
  // Holds 0; `owner` is not owned and is not told when the variable is destroyed.
  VarValueCallback(PlugInBase* owner, std::int32_t cookie);

  T getRaw() override;
  // A write refused by applyVariable restores the previous value before the refusal
  // is passed on.
  void setRaw(const T& newValue) override;

  ZKV_VARCALLBACK_QUIET_ACCESSORS(ZKV_VARCALLBACK_DECLARE_QUIET)
  virtual eVariantErrors quietToString(std::string& out, std::uint32_t index);
  virtual eVariantErrors quietFromString(std::string text, std::uint32_t index);
  // Decimal text (toStringRadix without hex).
  virtual eVariantErrors quietToStringRadix(std::string& out, std::uint32_t index);

  PlugInBase* getOwner() const { return link.getOwner(); }
  std::int32_t getCookie() const { return link.getCookie(); }
  bool isBusy() const { return link.isBusy(); }

 private:
  VarCallbackLink link;
};

#undef ZKV_VARCALLBACK_DECLARE_QUIET

extern template class VarValueCallback<bool>;
extern template class VarValueCallback<char>;
extern template class VarValueCallback<unsigned char>;
extern template class VarValueCallback<short>;
extern template class VarValueCallback<unsigned short>;
extern template class VarValueCallback<int>;
extern template class VarValueCallback<unsigned int>;
extern template class VarValueCallback<std::int64_t>;
extern template class VarValueCallback<std::uint64_t>;
extern template class VarValueCallback<double>;

// A view whose owner learns when the script re-points it (apply) and when someone asks
// for its target (refresh). Element reads and writes through the view notify nobody.
// The owner binds and asks without notifications through the plain VarIndirect<T>
// operations (view.VarIndirect<T>::bind(...)).
template <typename T>
class VarIndirectCallback : public VarIndirect<T> {
 public:
  VarIndirectCallback(PlugInBase* owner, std::int32_t cookie, ScriptTypeCode elementTypeCode);

  // Binds to the target's element 0 whatever `index` says, then applies. A refused
  // binding leaves the view as it was.
  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  // The view's own entry, after a refresh; a refused refresh leaves `out` untouched.
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;

  PlugInBase* getOwner() const { return link.getOwner(); }
  std::int32_t getCookie() const { return link.getCookie(); }

 private:
  VarCallbackLink link;
};

extern template class VarIndirectCallback<char>;
extern template class VarIndirectCallback<unsigned char>;
extern template class VarIndirectCallback<short>;
extern template class VarIndirectCallback<unsigned short>;
extern template class VarIndirectCallback<int>;
extern template class VarIndirectCallback<unsigned int>;
extern template class VarIndirectCallback<std::int64_t>;
extern template class VarIndirectCallback<std::uint64_t>;
extern template class VarIndirectCallback<double>;

// An array of pointers owned by a plug-in (the script's argument vector). Reading
// operations refresh first; writing operations apply afterwards, whatever their
// outcome; toStringRadix notifies nobody. Operations that answer no code (addresses,
// kind, count, sizes, index) go on with the state as it stands when the owner refuses
// the refresh.
template <typename T>
class VarIndirectPtrVectorCallback : public VarIndirectPtrVector<T> {
  using Base = VarIndirectPtrVector<T>;

 public:
  // `elementCount` unset slots; throws VariantFailure(VARIANT_ALLOCATION) as the base.
  VarIndirectPtrVectorCallback(PlugInBase* owner, std::int32_t cookie, std::uint32_t elementCount,
                               std::int32_t pointerDepth, ScriptTypeCode elementTypeCode);

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;
  eVariantErrors nextElement() override;
  eVariantErrors previousElement() override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;

  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;
  std::int32_t getKind() override;
  std::uint32_t getCount() override;
  std::uint32_t bytesFromIndex(std::uint32_t index) override;
  std::uint32_t getElementSize() override;
  eVariantErrors setIndex(std::uint32_t index) override;
  std::uint32_t getIndex() override;

  eVariantErrors bind(VariableEntry* target, std::uint32_t index) override;
  eVariantErrors getTarget(VariableEntry*& out, std::uint32_t index) override;

  // Refresh, then the decimal text of element 0 of slot `index`'s variable:
  // VARIANT_BOUNDARY for an index out of range, the empty text and
  // VARIANT_INDIRECT_REFERENCE for an unset slot.
  virtual eVariantErrors decimalText(std::string& out, std::uint32_t index);

  // For the owner: replaces the slots by `elementCount` unset ones in place (index 0),
  // without notification, so that the variable can be rebuilt from inside its own
  // refresh without being destroyed under the running operation. Throws
  // VariantFailure(VARIANT_ALLOCATION) as the constructor, leaving the slots as they were.
  void resetSlots(std::uint32_t elementCount);

  PlugInBase* getOwner() const { return link.getOwner(); }
  std::int32_t getCookie() const { return link.getCookie(); }

 private:
  VarCallbackLink link;
};

extern template class VarIndirectPtrVectorCallback<bool>;
extern template class VarIndirectPtrVectorCallback<char>;
extern template class VarIndirectPtrVectorCallback<unsigned char>;
extern template class VarIndirectPtrVectorCallback<short>;
extern template class VarIndirectPtrVectorCallback<unsigned short>;
extern template class VarIndirectPtrVectorCallback<int>;
extern template class VarIndirectPtrVectorCallback<unsigned int>;
extern template class VarIndirectPtrVectorCallback<std::int64_t>;
extern template class VarIndirectPtrVectorCallback<std::uint64_t>;
extern template class VarIndirectPtrVectorCallback<double>;
