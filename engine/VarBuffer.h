// Script arrays and structures: variables over storage that they own or borrow.
//
// Ownership: a buffer owns its storage after construction with a count or size, after
// allocate, and after attach/attachBytes with owned = true; it frees owned storage when
// destroyed and before every later allocate, attach or attachBytes. Storage handed over
// with owned = true must come from std::malloc/std::calloc (it is released with
// std::free). Borrowed storage (owned = false) must outlive its use through the buffer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/VarVariant.h"

// Storage block of a buffer: a byte pointer and whether the buffer frees it.
class VarStorage {
 public:
  VarStorage() = default;
  VarStorage(const VarStorage&) = delete;
  VarStorage& operator=(const VarStorage&) = delete;

  unsigned char* get() const { return data_; }
  bool owned() const { return owned_; }

  // Takes the given storage, freeing the owned block first unless it is that same block.
  void take(void* storage, bool owned);
  // Frees the owned block and owns `bytes` fresh zeroed bytes (none for 0). Throws
  // VariantFailure(VARIANT_ALLOCATION) and leaves no storage when memory is short.
  unsigned char* allocate(std::uint64_t bytes);

 private:
  struct Free {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> block_;
  unsigned char* data_ = nullptr;
  bool owned_ = false;
};

// Base of arrays and structures: the typed pairs of the signed types, the Word32 pair,
// the text operations, addresses, kind, count and attachBytes are left to each class.
class VarBufferBase : public VarVariant {
 public:
  eVariantErrors increment(std::uint32_t index) override = 0;
  eVariantErrors decrement(std::uint32_t index) override = 0;
  eVariantErrors getChar(char& out, std::uint32_t index) override = 0;
  eVariantErrors setChar(char value, std::uint32_t index) override = 0;
  eVariantErrors getShort(short& out, std::uint32_t index) override = 0;
  eVariantErrors setShort(short value, std::uint32_t index) override = 0;
  eVariantErrors getInt(int& out, std::uint32_t index) override = 0;
  eVariantErrors setInt(int value, std::uint32_t index) override = 0;
  eVariantErrors getInt64(std::int64_t& out, std::uint32_t index) override = 0;
  eVariantErrors setInt64(std::int64_t value, std::uint32_t index) override = 0;
  eVariantErrors getDouble(double& out, std::uint32_t index) override = 0;
  eVariantErrors setDouble(double value, std::uint32_t index) override = 0;
  eVariantErrors getWord32(unsigned int& out, std::uint32_t index) override = 0;
  eVariantErrors setWord32(unsigned int value, std::uint32_t index) override = 0;
  eVariantErrors toString(std::string& out, std::uint32_t index) override = 0;
  eVariantErrors fromString(std::string text, std::uint32_t index) override = 0;
  std::int32_t getKind() override = 0;
  std::uint32_t getCount() override = 0;

  // Uses `byteSize` bytes at `storage`; the element count is byteSize / elementSize.
  virtual void attachBytes(void* storage, std::uint32_t byteSize, bool owned) = 0;

 protected:
  VarBufferBase() = default;
};

// Array of `count` elements of T (bool, char, unsigned char, short, unsigned short,
// int, unsigned int, std::int64_t, std::uint64_t or double). The index argument of
// every element operation names the element; an index outside the array, or a buffer
// without storage, gives VARIANT_BOUNDARY (reads then store zero). Elements are
// accessed by copy, so borrowed storage need not be aligned for T.
template <typename T>
class VarBuffer : public VarBufferBase {
 public:
  VarBuffer();  // no storage, count 0
  // `elementCount` zeroed elements, owned. Throws VariantFailure(VARIANT_ALLOCATION)
  // when the storage cannot be had or its byte size does not fit 32 bits.
  explicit VarBuffer(std::uint32_t elementCount);
  VarBuffer(const VarBuffer&) = delete;
  VarBuffer& operator=(const VarBuffer&) = delete;

  eVariantErrors increment(std::uint32_t index) override;
  eVariantErrors decrement(std::uint32_t index) override;

  ZKV_VARIANT_TYPED_ACCESSORS(ZKV_VARIANT_OVERRIDE_ACCESSORS)

  eVariantErrors toString(std::string& out, std::uint32_t index) override;
  eVariantErrors fromString(std::string text, std::uint32_t index) override;
  eVariantErrors toStringRadix(std::string& out, std::uint32_t index, bool hex) override;

  // storage + index elements (not checked against the count; callers check with
  // bytesFromIndex), or null without storage.
  void* elementAddress(std::uint32_t index) override;
  const void* elementAddressConst(std::uint32_t index) override;
  std::uint32_t indexOfAddress(const void* address) override;

  std::int32_t getKind() override { return kind; }
  std::uint32_t getCount() override { return count; }

  void attachBytes(void* storage, std::uint32_t byteSize, bool owned) override;
  // Uses `elementCount` elements at `storage`. The current index is kept.
  virtual void attach(T* storage, std::uint32_t elementCount, bool owned);
  // Replaces the storage by `elementCount` zeroed owned elements and returns it; the
  // old contents are not kept and the index is unchanged. Throws
  // VariantFailure(VARIANT_ALLOCATION), leaving the buffer without storage, on failure.
  virtual T* allocate(std::uint32_t elementCount);

 protected:
  VarStorage data;

 private:
  bool holds(std::uint32_t i) const { return data.get() != nullptr && i < count; }
  unsigned char* at(std::uint32_t i) const { return data.get() + std::size_t{i} * sizeof(T); }
  T load(std::uint32_t i) const;
  void store(std::uint32_t i, T v);
  void setExtent(std::uint64_t elements, std::uint64_t bytes);
  template <typename X>
  eVariantErrors read(X& out, std::uint32_t i);
  template <typename X>
  eVariantErrors write(X in, std::uint32_t i);
};

extern template class VarBuffer<bool>;
extern template class VarBuffer<char>;
extern template class VarBuffer<unsigned char>;
extern template class VarBuffer<short>;
extern template class VarBuffer<unsigned short>;
extern template class VarBuffer<int>;
extern template class VarBuffer<unsigned int>;
extern template class VarBuffer<std::int64_t>;
extern template class VarBuffer<std::uint64_t>;
extern template class VarBuffer<double>;

// A structure as `count` bytes. The index argument of every typed operation is a byte
// offset; each access moves exactly its own type's bytes at that offset, little-endian
// and unaligned, and converts nothing.
class VarStruct : public VarBufferBase {
 public:
  VarStruct();  // no storage
  // `byteSize` zeroed bytes, owned; throws VariantFailure(VARIANT_ALLOCATION).
  explicit VarStruct(std::uint32_t byteSize);
  VarStruct(const VarStruct&) = delete;
  VarStruct& operator=(const VarStruct&) = delete;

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
  std::uint32_t getCount() override { return count; }

  void attachBytes(void* storage, std::uint32_t byteSize, bool owned) override;
  virtual void attach(void* storage, std::uint32_t byteSize, bool owned);
  virtual unsigned char* allocate(std::uint32_t byteSize);

 protected:
  VarStorage data;

 private:
  bool fits(std::uint32_t offset, std::uint64_t width) const {
    return data.get() != nullptr && std::uint64_t{offset} + width <= count;
  }
  template <typename X>
  eVariantErrors read(X& out, std::uint32_t offset);
  template <typename X>
  eVariantErrors write(X in, std::uint32_t offset);
};
