/*
 * Exercises the two array-like variants: VarBuffer, indexed by element, and VarStruct, indexed by
 * byte offset. Both can own zeroed storage, borrow memory or take over a malloc block, and both
 * answer accesses with a status instead of touching memory outside their range. An out-of-range
 * read also clears its output, while an access of the wrong kind leaves it as it was. The tests
 * write through setters or straight into the storage, then compare values, texts and raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/VarBuffer.h"
#include "engine/VarFactory.h"

namespace {

constexpr auto OK = VARIANT_NO_ERROR;
constexpr auto BOUNDARY = VARIANT_BOUNDARY;

template <typename T>
void fill(VarBuffer<T>& b, const std::vector<unsigned char>& bytes) {
  // bytesFromIndex(0) is the whole storage, so an oversized test row is reported instead of
  // overrunning the buffer. The ASSERT leaves only this helper, not the calling test.
  ASSERT_LE(bytes.size(), b.bytesFromIndex(0));
  std::memcpy(b.elementAddress(0), bytes.data(), bytes.size());
}

TEST(VarBuffer, ElementAccessIsBoundedByCountAndStorage) {
  VarBuffer<unsigned char> b(4);
  EXPECT_EQ(b.getKind(), 1);
  EXPECT_EQ(b.getCount(), 4u);
  EXPECT_EQ(b.bytesFromIndex(0), 4u);

  int out = 99;
  EXPECT_EQ(b.getInt(out, 4), BOUNDARY);
  EXPECT_EQ(out, 0);  // a failed array read stores zero
  std::int64_t wide = -1;
  // The largest index must not wrap around into the valid range.
  EXPECT_EQ(b.getInt64(wide, 0xFFFFFFFFu), BOUNDARY);
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(b.setInt(1, 4), BOUNDARY);
  EXPECT_EQ(b.increment(4), BOUNDARY);

  // Only the low 8 bits are stored: 300 - 256 = 44.
  EXPECT_EQ(b.setInt(300, 0), OK);
  unsigned char c = 0;
  EXPECT_EQ(b.getUChar(c, 0), OK);
  EXPECT_EQ(c, 44);
  // -1 is stored as 0xFF, so one increment carries it to 0.
  EXPECT_EQ(b.setInt(-1, 3), OK);
  EXPECT_EQ(b.increment(3), OK);
  EXPECT_EQ(b.getUChar(c, 3), OK);
  EXPECT_EQ(c, 0);  // wraps in 8 bits

  bool flag = true;
  // An unsigned char buffer has no bool access; the refusal differs from BOUNDARY in that the
  // output keeps its value.
  EXPECT_EQ(b.getBool(flag, 0), VARIANT_ILLEGAL_GET);
  EXPECT_TRUE(flag);
  EXPECT_EQ(b.setBool(true, 0), VARIANT_ILLEGAL_SET);
}

TEST(VarBuffer, BoolArrayCopiesBytesAndNegatesOnIncrement) {
  VarBuffer<bool> b(2);
  int out = 7;
  EXPECT_EQ(b.getInt(out, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(b.setInt(1, 0), VARIANT_ILLEGAL_SET);

  bool v = true;
  EXPECT_EQ(b.getBool(v, 5), BOUNDARY);
  EXPECT_FALSE(v);
  // New storage is zeroed, so the first increment turns false into true and the second turns it
  // back.
  EXPECT_EQ(b.increment(0), OK);
  EXPECT_EQ(b.getBool(v, 0), OK);
  EXPECT_TRUE(v);
  EXPECT_EQ(b.increment(0), OK);
  EXPECT_EQ(b.getBool(v, 0), OK);
  EXPECT_FALSE(v);
  // Decrement negates just like increment does; it does not count down.
  EXPECT_EQ(b.decrement(1), OK);
  EXPECT_EQ(b.getBool(v, 1), OK);
  EXPECT_TRUE(v);

  // Borrowed storage may hold any byte: it reads as true and negates to false.
  unsigned char raw[2] = {2, 0};
  // The bytes are written through an unsigned char array because 2 is not a value a bool object
  // may hold; the buffer has to look at the byte itself.
  b.attach(reinterpret_cast<bool*>(raw), 2, false);
  EXPECT_EQ(b.getBool(v, 0), OK);
  EXPECT_TRUE(v);
  EXPECT_EQ(b.increment(0), OK);
  EXPECT_EQ(raw[0], 0);
  std::string text;
  // Reads the second byte, which the negation of the first must not have changed.
  EXPECT_EQ(b.toStringRadix(text, 1, false), OK);
  EXPECT_EQ(text, "0");
}

TEST(VarBuffer, ToStringStopsAtZeroOrNonPrintableByte) {
  struct Row {
    std::vector<unsigned char> bytes;
    std::uint32_t index;
    const char* expected;
    bool charBuffer;
  };
  // In unsigned char buffers 0x80 and 0xFF count as text, while a newline and 0x7F end it. The
  // index only chooses where reading starts, so text behind an earlier zero can still be reached.
  const Row rows[] = {
      {{'A', 'B', 0, 'C'}, 0, "AB", true},
      {{'A', 'B', 0, 'C'}, 3, "C", true},
      {{'A', 'B', 'C', 'D'}, 0, "ABCD", true},
      {{'A', '\n', 'C', 0}, 0, "A\nC", true},  // char text stops only at zero
      {{'H', 'i', '\n', 'x'}, 0, "Hi", false},
      {{'a', 0x80, 0xFF, 'b'}, 0, "a\x80\xff" "b", false},
      {{'a', 'b', 0x7F, 'c'}, 1, "b", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    // A non-empty start value shows that the text is replaced and not appended to.
    std::string text = "~";
    if (r.charBuffer) {
      VarBuffer<char> b(4);
      fill(b, r.bytes);
      EXPECT_EQ(b.toString(text, r.index), OK);
    } else {
      VarBuffer<unsigned char> b(4);
      fill(b, r.bytes);
      EXPECT_EQ(b.toString(text, r.index), OK);
    }
    EXPECT_EQ(text, r.expected);
  }

  // Wider elements: the text starts at the element's first byte and runs to the end.
  VarBuffer<short> s(3);
  // Six bytes are three shorts; element 1 begins at byte 2, the 'y', and no zero follows, so the
  // end of the storage stops the text.
  fill(s, {'x', 0x01, 'y', 'z', 'w', 'v'});
  std::string text;
  EXPECT_EQ(s.toString(text, 1), OK);
  EXPECT_EQ(text, "yzwv");
  EXPECT_EQ(s.toString(text, 3), BOUNDARY);
  EXPECT_EQ(text, "");
}

TEST(VarBuffer, ToStringIsCapped) {
  VarBuffer<char> chars(30000);
  VarBuffer<unsigned char> bytes(30000);
  std::memset(chars.elementAddress(0), 'A', 30000);
  std::memset(bytes.elementAddress(0), 'A', 30000);
  std::string text;
  EXPECT_EQ(chars.toString(text, 0), OK);
  // The limit for char text is one below that for unsigned char, so the two cannot share one
  // expected length.
  EXPECT_EQ(text.size(), 23039u);
  EXPECT_EQ(bytes.toString(text, 0), OK);
  EXPECT_EQ(text.size(), 23040u);
  // Only 10 bytes remain from 29990, so the storage and not the cap decides.
  EXPECT_EQ(bytes.toString(text, 29990), OK);
  EXPECT_EQ(text.size(), 10u);
}

TEST(VarBuffer, FromStringNeedsRoomForTheTerminatorInElements) {
  VarBuffer<char> c(4);
  fill(c, {'x', 'x', 'x', 'x'});
  // Index plus length must stay below the count: 0 + 3 < 4 fits with its terminator, 1 + 3 does
  // not.
  EXPECT_EQ(c.fromString("abc", 0), OK);
  EXPECT_EQ(std::memcmp(c.elementAddress(0), "abc", 4), 0);
  EXPECT_EQ(c.fromString("abc", 1), BOUNDARY);
  // The refused call must not have written a part of the text.
  EXPECT_EQ(std::memcmp(c.elementAddress(0), "abc", 4), 0);
  // Even an empty text needs one element for its zero, so index 4 fails and index 3, the last one,
  // works.
  EXPECT_EQ(c.fromString("", 4), BOUNDARY);
  EXPECT_EQ(c.fromString("", 3), OK);

  VarBuffer<int> i(2);
  EXPECT_EQ(i.setInt(-1, 0), OK);
  EXPECT_EQ(i.fromString("abc", 0), BOUNDARY);  // 3 is not below 2 elements
  EXPECT_EQ(i.fromString("a", 0), OK);
  unsigned char bytes[4];
  std::memcpy(bytes, i.elementAddress(0), 4);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0xFF);  // only length + 1 bytes are written

  VarBuffer<char> none;
  // With no elements there is no room for the terminator either.
  EXPECT_EQ(none.fromString("", 0), BOUNDARY);
}

TEST(VarBuffer, ToStringRadixWritesTheElementAsUnsigned32Bit) {
  std::string text;
  VarBuffer<short> s(1);
  // -1 is widened with its sign to 32 bits and then read as unsigned, giving 2^32 - 1 and not
  // 65535.
  s.setShort(-1, 0);
  EXPECT_EQ(s.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "4294967295");
  // The last argument, which gives hexadecimal in VarStruct below, changes nothing here.
  EXPECT_EQ(s.toStringRadix(text, 0, true), OK);
  EXPECT_EQ(text, "4294967295");

  VarBuffer<std::int64_t> w(1);
  // Only the low 32 bits are written, so the 2^32 part vanishes and 5 remains.
  w.setInt64((std::int64_t{1} << 32) + 5, 0);
  EXPECT_EQ(w.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "5");

  VarBuffer<char> c(1);
  c.setChar(-1, 0);
  EXPECT_EQ(c.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "4294967295");

  VarBuffer<double> d(1);
  // The fraction is cut off first: -1.5 becomes -1, then 4294967295.
  d.setDouble(-1.5, 0);
  EXPECT_EQ(d.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "4294967295");

  EXPECT_EQ(d.toStringRadix(text, 1, false), BOUNDARY);
  EXPECT_EQ(text, "");
}

TEST(VarBuffer, IndexMovesUpToTheCount) {
  VarBuffer<int> b(3);
  EXPECT_EQ(b.nextElement(), OK);
  EXPECT_EQ(b.nextElement(), OK);
  // Stepping may end at the count itself, one past the last element, as a loop over all elements
  // does; setIndex refuses that same position.
  EXPECT_EQ(b.nextElement(), OK);
  EXPECT_EQ(b.getIndex(), 3u);
  EXPECT_EQ(b.nextElement(), BOUNDARY);
  EXPECT_EQ(b.setIndex(3), BOUNDARY);
  EXPECT_EQ(b.setIndex(2), OK);
  EXPECT_EQ(b.bytesFromIndex(2), 4u);
  EXPECT_EQ(b.bytesFromIndex(3), 0u);

  VarBuffer<int> empty;
  int out = 5;
  EXPECT_EQ(empty.getCount(), 0u);
  // A buffer without storage fails like any index past the end, clearing the output too.
  EXPECT_EQ(empty.getInt(out, 0), BOUNDARY);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(empty.elementAddress(0), nullptr);
  EXPECT_EQ(empty.setIndex(0), BOUNDARY);
  std::string text = "~";
  EXPECT_EQ(empty.toString(text, 0), BOUNDARY);
  EXPECT_EQ(text, "");
}

TEST(VarBuffer, AttachAllocateAndAddresses) {
  VarBuffer<int> b(3);
  b.setIndex(2);
  b.setInt(7, 0);

  // Borrowed storage, unaligned: every access copies bytes.
  alignas(int) unsigned char raw[11] = {};
  // Ten bytes hold two whole ints; the two left over count in bytesFromIndex but do not form an
  // element.
  b.attachBytes(raw + 1, 10, false);
  EXPECT_EQ(b.getCount(), 2u);
  EXPECT_EQ(b.bytesFromIndex(0), 10u);
  EXPECT_EQ(b.getIndex(), 2u);  // attach keeps the index
  // Element 1 begins at raw + 1 + 4, so the low byte 0x04 lands in raw[5] and the high byte 0x01
  // in raw[8].
  EXPECT_EQ(b.setInt(0x01020304, 1), OK);
  EXPECT_EQ(raw[5], 0x04);
  EXPECT_EQ(raw[8], 0x01);
  int out = 0;
  EXPECT_EQ(b.getInt(out, 1), OK);
  EXPECT_EQ(out, 0x01020304);
  EXPECT_EQ(b.getInt(out, 2), BOUNDARY);

  // Addresses are element arithmetic, unchecked against the count.
  EXPECT_EQ(b.elementAddress(0), raw + 1);
  // Three ints of 4 bytes from raw + 1 give raw + 13, which is past the array; it is compared as a
  // number and must not be read.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.elementAddressConst(3)), reinterpret_cast<std::uintptr_t>(raw) + 13);
  // (9 - 1) / 4 = 2, the reverse of the address calculation.
  EXPECT_EQ(b.indexOfAddress(raw + 9), 2u);

  int ints[4] = {1, 2, 3, 4};
  b.attach(ints, 4, false);
  EXPECT_EQ(b.getCount(), 4u);
  EXPECT_EQ(b.bytesFromIndex(0), 16u);
  EXPECT_EQ(b.getInt(out, 3), OK);
  EXPECT_EQ(out, 4);

  // Owned storage handed over from malloc is freed by the buffer.
  auto* heap = static_cast<int*>(std::malloc(2 * sizeof(int)));
  heap[0] = 11;
  heap[1] = 12;
  b.attach(heap, 2, true);
  EXPECT_EQ(b.getInt(out, 1), OK);
  EXPECT_EQ(out, 12);

  // Replaces the attached block with new storage; the index of 2 survives this as it survived
  // attach.
  int* fresh = b.allocate(5);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(b.getCount(), 5u);
  EXPECT_EQ(b.bytesFromIndex(0), 20u);
  EXPECT_EQ(b.getIndex(), 2u);
  EXPECT_EQ(b.getInt(out, 4), OK);
  EXPECT_EQ(out, 0);  // zeroed

  // Zero elements means no storage, and a null result here is not an error.
  EXPECT_EQ(b.allocate(0), nullptr);
  EXPECT_EQ(b.getCount(), 0u);
  EXPECT_EQ(b.elementAddress(0), nullptr);
}

TEST(VarBuffer, StorageClaimsNeverExceedWhatExists) {
  // No storage means no elements, whatever count the caller gives.
  VarBuffer<int> b(2);
  b.attach(nullptr, 5, false);
  EXPECT_EQ(b.getCount(), 0u);
  EXPECT_EQ(b.bytesFromIndex(0), 0u);
  b.attachBytes(nullptr, 64, false);
  EXPECT_EQ(b.getCount(), 0u);

  // A byte size that does not fit 32 bits is refused, and the buffer is left empty.
  EXPECT_THROW(VarBuffer<double>(0x20000000u), VariantFailure);
  VarBuffer<int> c(4);
  try {
    // Again 2^32 bytes, now as 0x40000000 ints of 4 bytes.
    c.allocate(0x40000000u);
    ADD_FAILURE() << "allocate did not throw";
  } catch (const VariantFailure& f) {
    EXPECT_EQ(f.code, VARIANT_ALLOCATION);
  }
  // The four old elements are gone after the failure, so a caller that catches it must not go on
  // using the earlier contents.
  EXPECT_EQ(c.getCount(), 0u);
  EXPECT_EQ(c.bytesFromIndex(0), 0u);
  EXPECT_EQ(c.elementAddress(0), nullptr);
  // The factory reports the same overflow as null, so its callers check the pointer instead of
  // catching.
  EXPECT_EQ(newVarBuffer(kTypeDouble, 0x20000000u), nullptr);
}

TEST(VarBuffer, FactoryChoosesTheElementType) {
  struct Row {
    ScriptTypeCode type;
    std::uint32_t elementSize;
  };
  // kTypeSizeT has 4-byte elements here, whatever width the host's own size_t has.
  for (const Row r : {Row{kTypeBool, 1}, Row{kTypeChar, 1}, Row{kTypeInt16, 2}, Row{kTypeSizeT, 4},
                      Row{kTypeUInt64, 8}, Row{kTypeDouble, 8}}) {
    std::unique_ptr<VarVariant> b(newVarBuffer(r.type, 6));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(dynamic_cast<VarBufferBase*>(b.get()), nullptr);
    EXPECT_EQ(b->getCount(), 6u);
    EXPECT_EQ(b->getElementSize(), r.elementSize);
    EXPECT_EQ(b->bytesFromIndex(0), 6 * r.elementSize);
  }
  // A bool array must be the bool variant and not a byte buffer, since its increment negates.
  EXPECT_NE(dynamic_cast<VarBuffer<bool>*>(std::unique_ptr<VarVariant>(newVarBuffer(kTypeBool, 1)).get()), nullptr);
  EXPECT_EQ(newVarBuffer(kFirstPlugInType, 4), nullptr);
  EXPECT_EQ(newVarBuffer(kTypeVoid, 4), nullptr);
  // A count of zero still gives an object, unlike an unsupported type; it just has no storage.
  std::unique_ptr<VarVariant> none(newVarBuffer(kTypeInt32, 0));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->elementAddress(0), nullptr);
}

// ---------------------------------------------------------------------------------

TEST(VarStruct, TypedAccessMovesExactlyItsOwnBytesAtAByteOffset) {
  VarStruct s(6);
  EXPECT_EQ(s.getKind(), 1);
  EXPECT_EQ(s.getCount(), 6u);
  EXPECT_EQ(s.getElementSize(), 1u);
  const unsigned char bytes[6] = {0x10, 0x20, 0x01, 0x02, 0x03, 0x04};
  std::memcpy(s.elementAddress(0), bytes, 6);

  int i = 0;
  // The bytes 01 02 03 04 from offset 2 give 0x04030201; the 4 bytes end exactly at the storage's
  // end.
  EXPECT_EQ(s.getInt(i, 2), OK);
  EXPECT_EQ(i, 0x04030201);  // little-endian, unaligned
  i = 55;
  // 3 + 4 = 7 is past the 6 bytes, so nothing is read, not even the three bytes that exist.
  EXPECT_EQ(s.getInt(i, 3), BOUNDARY);
  EXPECT_EQ(i, 0);
  // In 32 bits 0xFFFFFFFE + 4 would wrap to 2 and pass the check.
  EXPECT_EQ(s.getInt(i, 0xFFFFFFFEu), BOUNDARY);  // offset + width computed in 64 bits

  unsigned short us = 0;
  EXPECT_EQ(s.getUShort(us, 0), OK);
  EXPECT_EQ(us, 0x2010);
  char c = 0;
  EXPECT_EQ(s.getChar(c, 5), OK);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(s.getChar(c, 6), BOUNDARY);

  // -2 is 0xFFFE, stored low byte first as FE, FF; byte 3 beside it must stay 0x02.
  EXPECT_EQ(s.setShort(-2, 4), OK);
  EXPECT_EQ(s.setShort(1, 5), BOUNDARY);
  unsigned char after[6];
  std::memcpy(after, s.elementAddress(0), 6);
  EXPECT_EQ(after[4], 0xFE);
  EXPECT_EQ(after[5], 0xFF);
  EXPECT_EQ(after[3], 0x02);

  std::int64_t wide = 1;
  // Eight bytes do not fit into six at any offset.
  EXPECT_EQ(s.getInt64(wide, 0), BOUNDARY);
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(s.setInt64(1, 0), BOUNDARY);

  VarStruct big(9);
  // 1 + 8 = 9 fills the storage to its last byte.
  EXPECT_EQ(big.setDouble(2.5, 1), OK);
  double d = 0;
  EXPECT_EQ(big.getDouble(d, 1), OK);
  EXPECT_EQ(d, 2.5);
  std::uint64_t bits = 0;
  EXPECT_EQ(big.getUInt64(bits, 1), OK);
  EXPECT_EQ(bits, 0x4004000000000000u);  // a double is copied as its 8 bytes
  // Overwrites the last four bytes of the double; a struct keeps no record of what type was stored
  // where.
  EXPECT_EQ(big.setWord32(0xA1B2C3D4u, 5), OK);
  unsigned int word = 0;
  EXPECT_EQ(big.getUInt(word, 5), OK);
  EXPECT_EQ(word, 0xA1B2C3D4u);

  EXPECT_EQ(big.setBool(true, 0), OK);
  bool b = false;
  EXPECT_EQ(big.getBool(b, 0), OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(big.getBool(b, 9), BOUNDARY);
  EXPECT_FALSE(b);
}

TEST(VarStruct, TextAndIncrementAtAnOffset) {
  VarStruct s(6);
  // 2 + 3 = 5 is below 6, so the terminator takes the last byte.
  EXPECT_EQ(s.fromString("hey", 2), OK);
  std::string text;
  EXPECT_EQ(s.toString(text, 2), OK);
  EXPECT_EQ(text, "hey");
  // Byte 0 is still zero from the allocation, so the text ends at once.
  EXPECT_EQ(s.toString(text, 0), OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.fromString("hey", 3), BOUNDARY);
  EXPECT_EQ(s.toString(text, 6), BOUNDARY);
  EXPECT_EQ(text, "");

  EXPECT_EQ(s.toStringRadix(text, 6, true), BOUNDARY);
  // The prefix is written even though the read fails, so the text alone does not tell success from
  // failure.
  EXPECT_EQ(text, "0x");
  EXPECT_EQ(s.toStringRadix(text, 6, false), BOUNDARY);
  EXPECT_EQ(text, "");

  // Acts on a single byte: 0 - 1 wraps to 0xff, and the increment below takes it back to 0.
  EXPECT_EQ(s.decrement(0), OK);
  EXPECT_EQ(s.toStringRadix(text, 0, true), OK);
  EXPECT_EQ(text, "0xff");
  EXPECT_EQ(s.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "255");
  EXPECT_EQ(s.increment(0), OK);
  EXPECT_EQ(s.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "0");
  EXPECT_EQ(s.increment(6), BOUNDARY);

  VarStruct full(30000);
  std::memset(full.elementAddress(0), 'z', 30000);
  EXPECT_EQ(full.toString(text, 0), OK);
  // The same limit as for char text in VarBuffer.
  EXPECT_EQ(text.size(), 23039u);
}

TEST(VarStruct, StorageAndAddresses) {
  VarStruct none;
  int out = 3;
  EXPECT_EQ(none.getCount(), 0u);
  EXPECT_EQ(none.getInt(out, 0), BOUNDARY);
  EXPECT_EQ(none.elementAddress(0), nullptr);

  unsigned char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The array is a local variable, so it is attached as borrowed and must not be freed by the
  // struct.
  none.attach(raw, 8, false);
  EXPECT_EQ(none.getCount(), 8u);
  EXPECT_EQ(none.bytesFromIndex(3), 5u);
  EXPECT_EQ(none.elementAddress(3), raw + 3);
  EXPECT_EQ(none.indexOfAddress(raw + 7), 7u);
  // New storage replaces the borrowed bytes and starts zeroed; the old 3 at index 2 must not show
  // through.
  unsigned char* fresh = none.allocate(3);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(none.getCount(), 3u);
  EXPECT_EQ(fresh[2], 0);
  // A size without memory behind it counts as empty, as it does for VarBuffer.
  none.attachBytes(nullptr, 8, false);
  EXPECT_EQ(none.getCount(), 0u);
}

}  // namespace
