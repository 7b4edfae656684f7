/*
 * Implements script arrays and structures over a storage object that either owns a malloc block or
 * points at borrowed memory. Typed access is a range test followed by a byte copy: arrays scale
 * the index by the element size and convert between types, while structures take the index as a
 * byte offset and copy raw bytes. Allocating and attaching update the storage together with count
 * and byteSize, and the range tests rely on that agreement, so neither may change alone. Failed
 * element access comes back as an error code, whereas a failed allocation throws VariantFailure.
 */
#include "engine/VarBuffer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/VarValue.h"

static_assert(std::endian::native == std::endian::little,
              "structure members and stack cells are stored little-endian");

namespace {

// Longest texts a buffer gives: zero-terminated text of char buffers and structures,
// and the printable run of the other buffers.
constexpr std::size_t kMaxCharText = 23039;
constexpr std::size_t kMaxByteText = 23040;

// Largest size the 32-bit byteSize field can record. An array of 0x20000000 doubles needs
// 0x100000000 bytes and is already one byte too large.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

// Address arithmetic without forming out-of-object pointers through pointer math.
void* offsetAddress(const unsigned char* base, std::uint64_t bytes) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(base) + bytes);
}

// The subtraction is unsigned, so an address below base wraps to a large distance, and the
// quotient is cut to 32 bits. An address inside an element rounds down: with unit 4, base + 10
// gives 2.
std::uint32_t distanceIn(const void* address, const unsigned char* base, std::uint32_t unit) {
  const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(base);
  return static_cast<std::uint32_t>(d / unit);
}

// Characters up to the first zero byte, at most `limit`.
std::string zeroTerminatedText(const unsigned char* p, std::size_t available, std::size_t limit) {
  const std::size_t n = std::min(available, limit);
  const void* zero = std::memchr(p, 0, n);
  // Without a zero byte in the searched range, the whole range is the text.
  const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) : n;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Bytes up to the first 7-bit byte that is not printable in the "C" locale; bytes
// 0x80-0xFF are taken.
std::string printableText(const unsigned char* p, std::size_t available, std::size_t limit) {
  const std::size_t n = std::min(available, limit);
  std::size_t len = 0;
  while (len < n && (p[len] >= 0x80 || (p[len] >= 0x20 && p[len] <= 0x7E))) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Sixteen characters suffice, as a 32-bit value has at most 10 decimal or 8 hexadecimal digits.
// std::to_chars writes no terminator, so the text ends at the returned pointer.
std::string unsignedText(std::uint32_t value, int base) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, base);
  return std::string(buf, res.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------------
// VarStorage

void VarStorage::take(void* storage, bool owned) {
  auto* p = static_cast<unsigned char*>(storage);
  // Attaching the block that is already held must not free it, or data_ would point at released
  // memory.
  if (p != block_.get()) {
    block_.reset();
    if (owned && p != nullptr) block_.reset(p);
  }
  data_ = p;
  owned_ = owned;
}

unsigned char* VarStorage::allocate(std::uint64_t bytes) {
  // The old block is freed and data_ cleared before anything can throw, so a failure leaves empty
  // storage and not a dangling pointer. The old contents are gone even when the new allocation
  // fails.
  block_.reset();
  data_ = nullptr;
  owned_ = true;
  if (bytes == 0) return nullptr;
  // The limit is tested before the call because a size above it might not fit the size_t parameter
  // of calloc on a 32-bit platform.
  auto* p = bytes <= kMaxBytes ? static_cast<unsigned char*>(std::calloc(bytes, 1)) : nullptr;
  if (p == nullptr) throw VariantFailure{VARIANT_ALLOCATION};
  block_.reset(p);
  data_ = p;
  return p;
}

// ---------------------------------------------------------------------------------
// VarBuffer<T>

template <typename T>
VarBuffer<T>::VarBuffer() {
  kind = 1;
  index = 0;
  count = 0;
  byteSize = 0;
  elementSize = sizeof(T);
}

template <typename T>
VarBuffer<T>::VarBuffer(std::uint32_t elementCount) : VarBuffer() {
  // A virtual call in a constructor runs this class's own allocate, even if a derived class
  // overrides it.
  allocate(elementCount);
}

// Keeps count * sizeof(T) within byteSize, the rule that makes an index below count valid for
// at(). Attaching 0x50000000 ints asks for 0x140000000 bytes; the size is cut to 0xFFFFFFFF and
// the count to 0x3FFFFFFF.
template <typename T>
void VarBuffer<T>::setExtent(std::uint64_t elements, std::uint64_t bytes) {
  // Without storage there are no elements; the byte size must fit its 32-bit field.
  if (data.get() == nullptr) elements = bytes = 0;
  if (bytes > kMaxBytes) bytes = kMaxBytes;
  elements = std::min(elements, bytes / sizeof(T));
  count = static_cast<std::uint32_t>(elements);
  byteSize = static_cast<std::uint32_t>(bytes);
}

template <typename T>
T* VarBuffer<T>::allocate(std::uint32_t elementCount) {
  // The product is taken in 64 bits because 0x40000001 ints would wrap to 4 bytes in 32.
  const std::uint64_t bytes = std::uint64_t{elementCount} * sizeof(T);
  // Cleared first, so that the extent already describes an empty buffer if the storage allocation
  // throws.
  count = 0;
  byteSize = 0;
  if (bytes > kMaxBytes) {
    // Releases the old block, so this failure ends in the same state as running out of memory.
    data.allocate(0);
    throw VariantFailure{VARIANT_ALLOCATION};
  }
  unsigned char* p = data.allocate(bytes);  // leaves no storage when it throws
  count = elementCount;
  byteSize = static_cast<std::uint32_t>(bytes);
  return reinterpret_cast<T*>(p);
}

template <typename T>
void VarBuffer<T>::attach(T* storage, std::uint32_t elementCount, bool owned) {
  // The storage must be taken before setExtent, which looks at the new pointer to decide whether
  // there are elements at all.
  data.take(storage, owned);
  setExtent(elementCount, std::uint64_t{elementCount} * sizeof(T));
}

template <typename T>
void VarBuffer<T>::attachBytes(void* storage, std::uint32_t bytes, bool owned) {
  data.take(storage, owned);
  // A remainder stays in byteSize but forms no element: 10 bytes attached to an int array give
  // count 2 and byteSize 10.
  setExtent(bytes / sizeof(T), bytes);
}

// Neither load nor store checks the index; their callers test holds(i) first.
template <typename T>
T VarBuffer<T>::load(std::uint32_t i) const {
  T v;
  if constexpr (std::is_same_v<T, bool>) {
    // Any byte other than zero reads as true; never materialise an invalid bool.
    v = *at(i) != 0;
  } else {
    std::memcpy(&v, at(i), sizeof(T));
  }
  return v;
}

template <typename T>
void VarBuffer<T>::store(std::uint32_t i, T v) {
  if constexpr (std::is_same_v<T, bool>)
    *at(i) = v ? 1 : 0;
  else
    std::memcpy(at(i), &v, sizeof(T));
}

template <typename T>
template <typename X>
eVariantErrors VarBuffer<T>::read(X& out, std::uint32_t i) {
  // A bool array answers only the Bool pair; the other arrays refuse it.
  if constexpr (std::is_same_v<T, bool> != std::is_same_v<X, bool>) {
    // The refusal comes before the index test and leaves out untouched, unlike the boundary case
    // below, which zeroes it.
    return VARIANT_ILLEGAL_GET;
  } else {
    if (!holds(i)) {
      out = X{};
      return VARIANT_BOUNDARY;
    }
    if constexpr (std::is_same_v<T, bool>)
      out = load(i);
    else
      out = VarConvert::convert<X>(load(i));
    return VARIANT_NO_ERROR;
  }
}

template <typename T>
template <typename X>
eVariantErrors VarBuffer<T>::write(X in, std::uint32_t i) {
  if constexpr (std::is_same_v<T, bool> != std::is_same_v<X, bool>) {
    return VARIANT_ILLEGAL_SET;
  } else {
    // An index out of range changes nothing in the array.
    if (!holds(i)) return VARIANT_BOUNDARY;
    if constexpr (std::is_same_v<T, bool>)
      store(i, in);
    else
      store(i, VarConvert::convert<T>(in));
    return VARIANT_NO_ERROR;
  }
}

// Each use defines one getter and setter pair on top of read and write. UInt and Word32 both pass
// unsigned int, so on arrays the two pairs behave the same.
#define ZKV_BUFFER_GETSET(Name, Type)                                                          \
  template <typename T>                                                                        \
  eVariantErrors VarBuffer<T>::get##Name(Type& out, std::uint32_t i) { return read(out, i); }  \
  template <typename T>                                                                        \
  eVariantErrors VarBuffer<T>::set##Name(Type in, std::uint32_t i) { return write(in, i); }

ZKV_BUFFER_GETSET(Char, char)
ZKV_BUFFER_GETSET(Short, short)
ZKV_BUFFER_GETSET(Int, int)
ZKV_BUFFER_GETSET(Int64, std::int64_t)
ZKV_BUFFER_GETSET(Double, double)
ZKV_BUFFER_GETSET(UChar, unsigned char)
ZKV_BUFFER_GETSET(UShort, unsigned short)
ZKV_BUFFER_GETSET(UInt, unsigned int)
ZKV_BUFFER_GETSET(UInt64, std::uint64_t)
ZKV_BUFFER_GETSET(Bool, bool)
ZKV_BUFFER_GETSET(Word32, unsigned int)
#undef ZKV_BUFFER_GETSET

template <typename T>
eVariantErrors VarBuffer<T>::increment(std::uint32_t i) {
  if (!holds(i)) return VARIANT_BOUNDARY;
  // A bool element toggles, so incrementing true gives false.
  const T v = load(i);
  if constexpr (std::is_same_v<T, bool>)
    store(i, !v);
  else if constexpr (std::is_floating_point_v<T>)
    store(i, v + 1.0);
  else
    store(i, ScriptArith::wrapAdd<T>(v, T{1}));
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarBuffer<T>::decrement(std::uint32_t i) {
  if (!holds(i)) return VARIANT_BOUNDARY;
  // Toggles a bool just as increment does, so decrementing false gives true.
  const T v = load(i);
  if constexpr (std::is_same_v<T, bool>)
    store(i, !v);
  else if constexpr (std::is_floating_point_v<T>)
    store(i, v - 1.0);
  else
    store(i, ScriptArith::wrapSub<T>(v, T{1}));
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarBuffer<T>::toString(std::string& out, std::uint32_t i) {
  if (!holds(i)) {
    out.clear();
    return VARIANT_BOUNDARY;
  }
  // Counted in bytes from element i to the end of the array: 10 shorts read from index 4 leave 12
  // bytes. The elements' raw bytes are taken as text here; toStringRadix is the one that formats a
  // number.
  const std::size_t available = std::size_t{count - i} * sizeof(T);
  if constexpr (std::is_same_v<T, char>)
    out = zeroTerminatedText(at(i), available, kMaxCharText);
  else
    out = printableText(at(i), available, kMaxByteText);
  return VARIANT_NO_ERROR;
}

template <typename T>
eVariantErrors VarBuffer<T>::fromString(std::string text, std::uint32_t i) {
  // The text and its terminator need i + length < count, counted in elements.
  if (!holds(i) || text.size() >= std::size_t{count - i}) return VARIANT_BOUNDARY;
  // Characters are packed as bytes and not widened to elements. "abcd" written at element 0 of an
  // int array fills that element, and the terminator clears the first byte of element 1.
  std::memcpy(at(i), text.data(), text.size());
  at(i)[text.size()] = 0;
  return VARIANT_NO_ERROR;
}

// The flag has no effect on arrays, which give decimal digits either way; VarStruct honours it.
template <typename T>
eVariantErrors VarBuffer<T>::toStringRadix(std::string& out, std::uint32_t i, bool) {
  out.clear();
  if (!holds(i)) return VARIANT_BOUNDARY;
  out = unsignedText(VarConvert::toWord32(load(i)), 10);
  return VARIANT_NO_ERROR;
}

template <typename T>
void* VarBuffer<T>::elementAddress(std::uint32_t i) {
  return data.get() ? offsetAddress(data.get(), std::uint64_t{i} * sizeof(T)) : nullptr;
}

template <typename T>
const void* VarBuffer<T>::elementAddressConst(std::uint32_t i) {
  return elementAddress(i);
}

// The result is not compared with count. Without storage it is 0, which is also the index of the
// first element, so 0 alone does not show that the address belongs to the array.
template <typename T>
std::uint32_t VarBuffer<T>::indexOfAddress(const void* address) {
  return data.get() ? distanceIn(address, data.get(), sizeof(T)) : 0;
}

// The member templates are defined only in this source file, so an element type needs a line here
// and an extern line in the header; otherwise its users fail to link.
template class VarBuffer<bool>;
template class VarBuffer<char>;
template class VarBuffer<unsigned char>;
template class VarBuffer<short>;
template class VarBuffer<unsigned short>;
template class VarBuffer<int>;
template class VarBuffer<unsigned int>;
template class VarBuffer<std::int64_t>;
template class VarBuffer<std::uint64_t>;
template class VarBuffer<double>;

// ---------------------------------------------------------------------------------
// VarStruct

VarStruct::VarStruct() {
  kind = 1;
  index = 0;
  count = 0;
  byteSize = 0;
  elementSize = 1;
}

VarStruct::VarStruct(std::uint32_t size) : VarStruct() { allocate(size); }

// An element is one byte, so count and byteSize hold the same number. Both are cleared before the
// storage call because that call may throw.
unsigned char* VarStruct::allocate(std::uint32_t size) {
  count = 0;
  byteSize = 0;
  unsigned char* p = data.allocate(size);
  count = size;
  byteSize = size;
  return p;
}

void VarStruct::attach(void* storage, std::uint32_t size, bool owned) {
  data.take(storage, owned);
  // Null storage forces an empty extent whatever size was passed.
  count = byteSize = storage ? size : 0;
}

void VarStruct::attachBytes(void* storage, std::uint32_t size, bool owned) { attach(storage, size, owned); }

template <typename X>
eVariantErrors VarStruct::read(X& out, std::uint32_t offset) {
  // The full width must lie inside the structure: with 10 bytes, an int can be read at offset 6
  // but not at 7. fits adds in 64 bits, so an offset near the 32-bit limit cannot wrap past the
  // test.
  if (!fits(offset, sizeof(X))) {
    out = X{};
    return VARIANT_BOUNDARY;
  }
  if constexpr (std::is_same_v<X, bool>)
    out = data.get()[offset] != 0;
  else
    std::memcpy(&out, data.get() + offset, sizeof(X));
  return VARIANT_NO_ERROR;
}

// No type is refused here, unlike in a bool array: any typed setter may write at any offset where
// its width fits.
template <typename X>
eVariantErrors VarStruct::write(X in, std::uint32_t offset) {
  if (!fits(offset, sizeof(X))) return VARIANT_BOUNDARY;
  if constexpr (std::is_same_v<X, bool>)
    data.get()[offset] = in ? 1 : 0;
  else
    std::memcpy(data.get() + offset, &in, sizeof(X));
  return VARIANT_NO_ERROR;
}

#define ZKV_STRUCT_GETSET(Name, Type)                                                          \
  eVariantErrors VarStruct::get##Name(Type& out, std::uint32_t o) { return read(out, o); }     \
  eVariantErrors VarStruct::set##Name(Type in, std::uint32_t o) { return write(in, o); }

ZKV_STRUCT_GETSET(Char, char)
ZKV_STRUCT_GETSET(Short, short)
ZKV_STRUCT_GETSET(Int, int)
ZKV_STRUCT_GETSET(Int64, std::int64_t)
ZKV_STRUCT_GETSET(Double, double)
ZKV_STRUCT_GETSET(UChar, unsigned char)
ZKV_STRUCT_GETSET(UShort, unsigned short)
ZKV_STRUCT_GETSET(UInt, unsigned int)
ZKV_STRUCT_GETSET(UInt64, std::uint64_t)
ZKV_STRUCT_GETSET(Bool, bool)
ZKV_STRUCT_GETSET(Word32, unsigned int)
#undef ZKV_STRUCT_GETSET

eVariantErrors VarStruct::increment(std::uint32_t offset) {
  if (!fits(offset, 1)) return VARIANT_BOUNDARY;
  // Only the single byte at the offset changes, with no carry: 0xFF becomes 0x00 and the next byte
  // keeps its value.
  ++data.get()[offset];
  return VARIANT_NO_ERROR;
}

eVariantErrors VarStruct::decrement(std::uint32_t offset) {
  if (!fits(offset, 1)) return VARIANT_BOUNDARY;
  // There is no borrow either: 0x00 becomes 0xFF and the neighbouring bytes stay as they are.
  --data.get()[offset];
  return VARIANT_NO_ERROR;
}

eVariantErrors VarStruct::toString(std::string& out, std::uint32_t offset) {
  if (!fits(offset, 1)) {
    out.clear();
    return VARIANT_BOUNDARY;
  }
  // The range test guarantees offset < count, so the subtraction cannot wrap.
  out = zeroTerminatedText(data.get() + offset, count - offset, kMaxCharText);
  return VARIANT_NO_ERROR;
}

eVariantErrors VarStruct::fromString(std::string text, std::uint32_t offset) {
  // The terminator needs a byte as well: at offset 2 of an 8-byte structure, at most 5 characters
  // fit.
  if (!fits(offset, 1) || text.size() >= std::size_t{count - offset}) return VARIANT_BOUNDARY;
  std::memcpy(data.get() + offset, text.data(), text.size());
  data.get()[offset + text.size()] = 0;
  return VARIANT_NO_ERROR;
}

eVariantErrors VarStruct::toStringRadix(std::string& out, std::uint32_t offset, bool hex) {
  out = hex ? "0x" : "";
  if (!fits(offset, 1)) return VARIANT_BOUNDARY;
  // Formats one byte without zero padding: a byte of 10 gives "0xa" in hexadecimal and "10" in
  // decimal.
  out += unsignedText(data.get()[offset], hex ? 16 : 10);
  return VARIANT_NO_ERROR;
}

// As with arrays, the offset is not checked against count; only absent storage gives null.
void* VarStruct::elementAddress(std::uint32_t offset) {
  return data.get() ? offsetAddress(data.get(), offset) : nullptr;
}

const void* VarStruct::elementAddressConst(std::uint32_t offset) { return elementAddress(offset); }

std::uint32_t VarStruct::indexOfAddress(const void* address) {
  return data.get() ? distanceIn(address, data.get(), 1) : 0;
}
