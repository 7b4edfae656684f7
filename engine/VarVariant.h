// The abstract script variable: typed element access, index and count, text
// conversion and element addresses. Every operation reports an eVariantErrors code.
#pragma once

#include <cstdint>
#include <string>

enum eVariantErrors : std::uint32_t {
  VARIANT_NO_ERROR = 0,
  VARIANT_ILLEGAL_GET = 1,
  VARIANT_ILLEGAL_SET = 2,
  VARIANT_BOUNDARY = 3,
  VARIANT_INDIRECT_REFERENCE = 4,
  VARIANT_STRING_CONVERSION = 5,
  VARIANT_DEREFERENCE = 6,
  VARIANT_ALLOCATION = 7,
  VARIANT_ASSIGNMENT = 8,
};

// Thrown (with VARIANT_ALLOCATION) by constructors and allocate when storage cannot be had.
struct VariantFailure {
  eVariantErrors code;
};

// The typed element accessors, one get/set pair per entry: X(Name, C++ type).
#define ZKV_VARIANT_TYPED_ACCESSORS(X)                                                             \
  X(Char, char) X(Short, short) X(Int, int) X(Int64, std::int64_t) X(Double, double)              \
  X(UChar, unsigned char) X(UShort, unsigned short) X(UInt, unsigned int) X(UInt64, std::uint64_t) \
  X(Bool, bool) X(Word32, unsigned int)

#define ZKV_VARIANT_DECLARE_ACCESSORS(Name, Type)                        \
  virtual eVariantErrors get##Name(Type& out, std::uint32_t index);      \
  virtual eVariantErrors set##Name(Type value, std::uint32_t index);

#define ZKV_VARIANT_OVERRIDE_ACCESSORS(Name, Type)                       \
  eVariantErrors get##Name(Type& out, std::uint32_t index) override;     \
  eVariantErrors set##Name(Type value, std::uint32_t index) override;

class VarVariant {
 public:
  virtual ~VarVariant() = default;

  virtual eVariantErrors increment(std::uint32_t index);
  virtual eVariantErrors decrement(std::uint32_t index);
  virtual eVariantErrors nextElement();
  virtual eVariantErrors previousElement();

  // Typed access to element `index`; getWord32/setWord32 treat the element as a
  // plain 32-bit word (a handle or counter), whatever the variable's own type.
  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_DECLARE_ACCESSORS)

  virtual eVariantErrors toString(std::string& out, std::uint32_t index);
  virtual eVariantErrors fromString(std::string text, std::uint32_t index);
  virtual eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex);

  virtual void* elementAddress(std::uint32_t index) = 0;
  virtual const void* elementAddressConst(std::uint32_t index) = 0;
  virtual std::uint32_t indexOfAddress(const void* address) = 0;

  virtual std::int32_t getKind() { return kind; }
  virtual std::uint32_t getCount() { return count; }
  virtual std::uint32_t bytesFromIndex(std::uint32_t index);
  virtual std::uint32_t getElementSize() { return elementSize; }
  virtual eVariantErrors setIndex(std::uint32_t index);
  virtual std::uint32_t getIndex() { return this->index; }

 protected:
  VarVariant() = default;
  VarVariant(const VarVariant&) = default;
  VarVariant& operator=(const VarVariant&) = default;

  // 0 scalar; 1 buffer, structure or view; the pointer depth for pointers.
  std::int32_t kind = 0;
  std::uint32_t index = 0;  // current element index
  std::uint32_t count = 1;
  std::uint32_t byteSize = 0;
  std::uint32_t elementSize = 0;
};
