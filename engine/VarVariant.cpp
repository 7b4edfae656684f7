/*
 * Supplies the defaults of a script variable. Typed access and text conversion are refused with an
 * error code until a class overrides them, while the index and size arithmetic works for a class
 * that fills in count, byteSize and elementSize. The bounds checks ask the virtual getCount, so a
 * class that computes its count is respected.
 */
#include "engine/VarVariant.h"

eVariantErrors VarVariant::increment(std::uint32_t) { return VARIANT_ILLEGAL_GET; }
eVariantErrors VarVariant::decrement(std::uint32_t) { return VARIANT_ILLEGAL_GET; }

eVariantErrors VarVariant::nextElement() {
  // The index may step to the count itself, one past the last element; from there previousElement
  // leads back. setIndex accepts only indices below the count.
  if (index < getCount()) {
    ++index;
    return VARIANT_NO_ERROR;
  }
  return VARIANT_BOUNDARY;
}

eVariantErrors VarVariant::previousElement() {
  if (index == 0) return VARIANT_BOUNDARY;
  --index;
  return VARIANT_NO_ERROR;
}

// A refused numeric read stores zero, which loadValue in the virtual machine relies on when it
// ignores the code. getBool, written out below, leaves its output alone.
#define ZKV_ROOT_GETSET(Name, Type)                                          \
  eVariantErrors VarVariant::get##Name(Type& out, std::uint32_t) {           \
    out = 0;                                                                 \
    return VARIANT_ILLEGAL_GET;                                              \
  }                                                                          \
  eVariantErrors VarVariant::set##Name(Type, std::uint32_t) { return VARIANT_ILLEGAL_SET; }

ZKV_ROOT_GETSET(Char, char)
ZKV_ROOT_GETSET(Short, short)
ZKV_ROOT_GETSET(Int, int)
ZKV_ROOT_GETSET(Int64, std::int64_t)
ZKV_ROOT_GETSET(Double, double)
ZKV_ROOT_GETSET(UChar, unsigned char)
ZKV_ROOT_GETSET(UShort, unsigned short)
ZKV_ROOT_GETSET(UInt, unsigned int)
ZKV_ROOT_GETSET(UInt64, std::uint64_t)
#undef ZKV_ROOT_GETSET

eVariantErrors VarVariant::getBool(bool&, std::uint32_t) { return VARIANT_ILLEGAL_GET; }
eVariantErrors VarVariant::setBool(bool, std::uint32_t) { return VARIANT_ILLEGAL_SET; }
// The root answers the write code for reads too; every concrete class replaces it.
eVariantErrors VarVariant::getWord32(unsigned int&, std::uint32_t) { return VARIANT_ILLEGAL_SET; }
eVariantErrors VarVariant::setWord32(unsigned int, std::uint32_t) { return VARIANT_ILLEGAL_SET; }

eVariantErrors VarVariant::toString(std::string& out, std::uint32_t) {
  out.clear();
  return VARIANT_ILLEGAL_GET;
}
eVariantErrors VarVariant::fromString(std::string, std::uint32_t) { return VARIANT_ILLEGAL_SET; }
eVariantErrors VarVariant::toStringRadix(std::string& out, std::uint32_t, bool) {
  out.clear();
  return VARIANT_ILLEGAL_GET;
}

std::uint32_t VarVariant::bytesFromIndex(std::uint32_t i) {
  // 64-bit arithmetic: i * elementSize must not wrap into a small offset.
  const std::uint64_t offset = static_cast<std::uint64_t>(i) * elementSize;
  // With 10 bytes of 4-byte elements, index 2 leaves 2 bytes and index 3 leaves 0.
  return offset < byteSize ? static_cast<std::uint32_t>(byteSize - offset) : 0;
}

eVariantErrors VarVariant::setIndex(std::uint32_t i) {
  // A step below zero arrives as a huge unsigned number and is refused here, with the index
  // unchanged.
  if (i < getCount()) {
    index = i;
    return VARIANT_NO_ERROR;
  }
  return VARIANT_BOUNDARY;
}
