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

class VarVariant {
 public:
  virtual ~VarVariant() = default;

  virtual eVariantErrors increment(std::uint32_t index);
  virtual eVariantErrors decrement(std::uint32_t index);
  virtual eVariantErrors nextElement();
  virtual eVariantErrors previousElement();

  virtual eVariantErrors getChar(char& out, std::uint32_t index);
  virtual eVariantErrors setChar(char value, std::uint32_t index);
  virtual eVariantErrors getShort(short& out, std::uint32_t index);
  virtual eVariantErrors setShort(short value, std::uint32_t index);
  virtual eVariantErrors getInt(int& out, std::uint32_t index);
  virtual eVariantErrors setInt(int value, std::uint32_t index);
  virtual eVariantErrors getInt64(std::int64_t& out, std::uint32_t index);
  virtual eVariantErrors setInt64(std::int64_t value, std::uint32_t index);
  virtual eVariantErrors getDouble(double& out, std::uint32_t index);
  virtual eVariantErrors setDouble(double value, std::uint32_t index);
  virtual eVariantErrors getUChar(unsigned char& out, std::uint32_t index);
  virtual eVariantErrors setUChar(unsigned char value, std::uint32_t index);
  virtual eVariantErrors getUShort(unsigned short& out, std::uint32_t index);
  virtual eVariantErrors setUShort(unsigned short value, std::uint32_t index);
  virtual eVariantErrors getUInt(unsigned int& out, std::uint32_t index);
  virtual eVariantErrors setUInt(unsigned int value, std::uint32_t index);
  virtual eVariantErrors getUInt64(std::uint64_t& out, std::uint32_t index);
  virtual eVariantErrors setUInt64(std::uint64_t value, std::uint32_t index);
  virtual eVariantErrors getBool(bool& out, std::uint32_t index);
  virtual eVariantErrors setBool(bool value, std::uint32_t index);
  // The element as a plain 32-bit word (a handle or counter), whatever the type.
  virtual eVariantErrors getWord32(unsigned int& out, std::uint32_t index);
  virtual eVariantErrors setWord32(unsigned int value, std::uint32_t index);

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
