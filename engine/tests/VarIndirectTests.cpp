/*
 * Exercises the variables that refer to other variables: views over storage, multi-level pointers,
 * and arrays of pointers. A VariableEntry names the target; bind checks it and returns a code, and
 * later reads, writes and byte counts go through to the target's storage. getTarget gives back the
 * entry that a dereference leads to. The tests fix what a failed bind does: a view keeps its
 * former binding when the offset is out of range, while pointers and pointer slots drop theirs
 * when the target does not fit. Targets are not owned, so they have to outlive the accesses made
 * through them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/VarBuffer.h"
#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace {

constexpr auto OK = VARIANT_NO_ERROR;
constexpr auto BOUNDARY = VARIANT_BOUNDARY;
constexpr auto INDIRECT = VARIANT_INDIRECT_REFERENCE;
constexpr auto DEREF = VARIANT_DEREFERENCE;

// An entry as the symbol tables make it, naming a variable it does not own here.
VariableEntry entryOf(VarVariant* v, ScriptTypeCode type = kTypeInt32) {
  // Only type and variable are filled in; the other fields keep their defaults, and the bindings
  // below work without them.
  VariableEntry e;
  e.type = type;
  e.variable = v;
  return e;
}

// ---------------------------------------------------------------------------------
// Views

class ViewOfIntBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) buffer.setInt(10 * i, i);
  }
  VarBuffer<int> buffer{5};
  VariableEntry target = entryOf(&buffer);
};

TEST_F(ViewOfIntBuffer, CountsFollowTheRemainingBytesInTheViewsElementType) {
  VarIndirect<int> view(kTypeInt32);
  EXPECT_EQ(view.getCount(), 0u);  // unbound
  view.setIndex(0);
  // An offset of 2 leaves 5 - 2 = 3 ints, or 12 bytes; view index 0 is buffer element 2 and view
  // index 3 is already past the end.
  ASSERT_EQ(view.bind(&target, 2), OK);
  EXPECT_EQ(view.getCount(), 3u);
  EXPECT_EQ(view.getIndex(), 0u);
  EXPECT_EQ(view.bytesFromIndex(0), 12u);
  int out = 0;
  EXPECT_EQ(view.getInt(out, 0), OK);
  EXPECT_EQ(out, 20);
  EXPECT_EQ(view.getInt(out, 3), BOUNDARY);
  EXPECT_EQ(view.setInt(-4, 2), OK);
  EXPECT_EQ(buffer.getInt(out, 4), OK);
  EXPECT_EQ(out, -4);
  EXPECT_EQ(view.elementAddress(1), buffer.elementAddress(3));
  EXPECT_EQ(view.indexOfAddress(buffer.elementAddress(4)), 2u);

  VarIndirect<char> bytes(kTypeInt8);
  // The offset counts elements of the target, not of the view: 2 ints skip 8 of the 20 bytes and
  // leave 12 chars.
  ASSERT_EQ(bytes.bind(&target, 2), OK);
  EXPECT_EQ(bytes.getCount(), 12u);
  EXPECT_EQ(bytes.bytesFromIndex(0), 12u);

  VarIndirect<double> wide(kTypeDouble);
  ASSERT_EQ(wide.bindVariant(&buffer, 0), OK);
  EXPECT_EQ(wide.getCount(), 2u);  // 20 bytes hold two doubles
}

TEST_F(ViewOfIntBuffer, BindingBeyondTheCountFailsAndKeepsTheView) {
  VarIndirect<int> view(kTypeInt32);
  ASSERT_EQ(view.bind(&target, 2), OK);
  view.setIndex(1);
  EXPECT_EQ(view.bind(&target, 6), BOUNDARY);
  // For the largest offset, offset + 1 wraps to 0 in 32 bits; it still has to count as beyond the
  // end.
  EXPECT_EQ(view.bindVariant(&buffer, 0xFFFFFFFFu), BOUNDARY);
  EXPECT_EQ(view.getCount(), 3u);
  EXPECT_EQ(view.getIndex(), 1u);
  int out = 0;
  EXPECT_EQ(view.getInt(out, 0), OK);
  EXPECT_EQ(out, 20);

  // One past the last element is an empty view.
  ASSERT_EQ(view.bind(&target, 5), OK);
  EXPECT_EQ(view.getCount(), 0u);
  EXPECT_EQ(view.getInt(out, 0), BOUNDARY);
  EXPECT_EQ(view.bytesFromIndex(0), 0u);
}

TEST_F(ViewOfIntBuffer, NullTargetEmptiesTheView) {
  VarIndirect<int> view(kTypeInt32);
  ASSERT_EQ(view.bind(&target, 0), OK);
  EXPECT_EQ(view.bind(nullptr, 0), OK);
  EXPECT_EQ(view.getCount(), 0u);
  EXPECT_EQ(view.elementAddress(0), nullptr);
  EXPECT_EQ(view.bytesFromIndex(0), 0u);

  ASSERT_EQ(view.bind(&target, 0), OK);
  VariableEntry noVariable;
  EXPECT_EQ(view.bind(&noVariable, 0), OK);
  EXPECT_EQ(view.getCount(), 0u);
}

TEST_F(ViewOfIntBuffer, DereferencingGivesTheViewsOwnEntry) {
  // The view is made with the unsigned code over an int32 buffer, so the type of the dereferenced
  // entry shows that it comes from the view and not from the target.
  VarIndirect<int> view(kTypeUInt32);
  ASSERT_EQ(view.bind(&target, 1), OK);
  VariableEntry* deref = nullptr;
  // The index plays no part for a view: 7 lies past its 4 elements and the call still succeeds.
  EXPECT_EQ(view.getTarget(deref, 7), OK);
  ASSERT_NE(deref, nullptr);
  EXPECT_EQ(deref->type, kTypeUInt32);
  EXPECT_EQ(deref->kind, kKindPointer);
  EXPECT_EQ(deref->pointerDepth, 1);
  ASSERT_NE(deref->variable, nullptr);
  EXPECT_EQ(deref->variable->getCount(), 4u);
  int out = 0;
  EXPECT_EQ(deref->variable->getInt(out, 0), OK);
  EXPECT_EQ(out, 10);
  // The viewed data changes through the dereferenced entry, not through the view.
  EXPECT_EQ(deref->variable->increment(0), OK);
  EXPECT_EQ(view.increment(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(view.decrement(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(view.fromString("1", 0), VARIANT_ILLEGAL_SET);
  EXPECT_EQ(buffer.getInt(out, 1), OK);
  EXPECT_EQ(out, 11);
}

TEST(VarIndirect, ViewOfAScalarCoversItsBytes) {
  VarValue<int> scalar;
  // In little-endian order the bytes are 44 43 42 41, so char 3 is 0x41 and the text reads from
  // the low byte up as DCBA. There is no terminator among the four bytes, so the text ends with
  // the storage. The check after the write relies on the same order, since char 0 is the low byte.
  scalar.setInt(0x41424344, 0);
  VariableEntry e = entryOf(&scalar);
  VarIndirect<char> view(kTypeChar);
  ASSERT_EQ(view.bind(&e, 0), OK);
  EXPECT_EQ(view.getCount(), 4u);
  char c = 0;
  EXPECT_EQ(view.getChar(c, 3), OK);
  EXPECT_EQ(c, 0x41);
  std::string text;
  EXPECT_EQ(view.toString(text, 0), OK);
  EXPECT_EQ(text, "DCBA");
  EXPECT_EQ(view.setChar('Z', 0), OK);
  EXPECT_EQ(scalar.getRaw() & 0xFF, 'Z');

  VarIndirect<int> tooWide(kTypeInt32);
  VarValue<short> small;
  EXPECT_EQ(tooWide.bindVariant(&small, 0), OK);
  EXPECT_EQ(tooWide.getCount(), 0u);  // two bytes hold no int
}

TEST(VarIndirect, AttachBorrowsStorageButNeverClaimsMoreThanItCovers) {
  VarIndirect<short> view(kTypeInt16);
  EXPECT_EQ(view.bytesFromIndex(0), 0u);  // unbound: nothing behind the address
  VarBuffer<short> big(100);
  // The large binding comes first, so its 200 bytes would show below if attach left the old extent
  // in place.
  ASSERT_EQ(view.bindVariant(&big, 0), OK);
  EXPECT_EQ(view.bytesFromIndex(0), 200u);

  short local[3] = {1, 2, 3};
  // attach takes a bare address and an element count: 3 shorts are 6 bytes, and from index 2 only
  // 2 remain.
  view.attach(local, 3);
  EXPECT_EQ(view.getCount(), 3u);
  EXPECT_EQ(view.bytesFromIndex(0), 6u);
  EXPECT_EQ(view.bytesFromIndex(2), 2u);
  short out = 0;
  EXPECT_EQ(view.getShort(out, 2), OK);
  EXPECT_EQ(out, 3);
}

TEST(VarIndirect, ViewOfAPointerOrPointerArrayCoversOnlyRealStorage) {
  // A pointer has no value storage to look at, so binding a view to it succeeds but covers
  // nothing.
  VarIndirectPtr<char> pointer(2, kTypeChar);
  VarIndirect<char> view(kTypeChar);
  ASSERT_EQ(view.bindVariant(&pointer, 0), OK);
  EXPECT_EQ(view.getCount(), 0u);

  // Element 0 of a pointer array lives in slot 0's variable: one byte here, although
  // the array has 3 slots of 4 bytes.
  VarValue<char> one;
  VariableEntry oneEntry = entryOf(&one, kTypeChar);
  VarIndirectPtrVector<char> slots(3, 2, kTypeChar);
  ASSERT_EQ(slots.bind(&oneEntry, 0), OK);
  EXPECT_EQ(slots.bytesFromIndex(0), 1u);
  EXPECT_EQ(slots.bytesFromIndex(1), 0u);
  ASSERT_EQ(view.bindVariant(&slots, 0), OK);
  EXPECT_EQ(view.getCount(), 1u);
  EXPECT_EQ(view.elementAddress(0), one.elementAddress(0));
  // Slot 1 is within the array but unset, so the bind succeeds and the view becomes empty.
  ASSERT_EQ(view.bindVariant(&slots, 1), OK);
  EXPECT_EQ(view.getCount(), 0u);

  // The last slot designates 32 bytes, more than the slot table's 12: the view covers
  // all of them, in its own element type. No slot lies past the last one.
  VarBuffer<char> text(32);
  VariableEntry textEntry = entryOf(&text, kTypeChar);
  ASSERT_EQ(slots.bind(&textEntry, 2), OK);
  ASSERT_EQ(view.bindVariant(&slots, 2), OK);
  EXPECT_EQ(view.getCount(), 32u);
  EXPECT_EQ(view.elementAddress(31), text.elementAddress(31));
  VarIndirect<int> words(kTypeInt32);
  ASSERT_EQ(words.bindVariant(&slots, 2), OK);
  EXPECT_EQ(words.getCount(), 8u);
  EXPECT_EQ(view.bindVariant(&slots, 3), BOUNDARY);
  EXPECT_EQ(view.getCount(), 32u);
}

TEST(VarIndirectStruct, ViewsStructureBytesByOffset) {
  VarStruct s(8);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(s.elementAddress(0), bytes, 8);
  VariableEntry e = entryOf(&s, kTypeStruct);

  VarIndirectStruct view;
  EXPECT_EQ(view.getCount(), 0u);
  // Offsets count bytes of the structure: starting at 2 leaves 8 - 2 = 6, and the first two bytes
  // in view, 3 and 4, read as 0x0403 in little-endian order.
  ASSERT_EQ(view.bind(&e, 2), OK);
  EXPECT_EQ(view.getCount(), 6u);
  EXPECT_EQ(view.getIndex(), 0u);
  unsigned short us = 0;
  EXPECT_EQ(view.getUShort(us, 0), OK);
  EXPECT_EQ(us, 0x0403);
  int i = 0;
  EXPECT_EQ(view.getInt(i, 3), BOUNDARY);  // 3 + 4 > 6 bytes
  EXPECT_EQ(view.bind(&e, 9), BOUNDARY);
  EXPECT_EQ(view.getCount(), 6u);
  EXPECT_EQ(view.fromString("a", 0), VARIANT_ILLEGAL_SET);
  EXPECT_EQ(view.increment(0), VARIANT_ILLEGAL_GET);

  VariableEntry* deref = nullptr;
  EXPECT_EQ(view.getTarget(deref, 0), OK);
  ASSERT_NE(deref, nullptr);
  EXPECT_EQ(deref->type, kTypeUInt8);
  EXPECT_EQ(deref->variable->getCount(), 6u);

  VarBuffer<int> ints(3);
  // With an int array as target the offset counts ints again: 12 bytes - 1 * 4 = 8 bytes.
  EXPECT_EQ(view.bindVariant(&ints, 1), OK);
  EXPECT_EQ(view.getCount(), 8u);
}

// ---------------------------------------------------------------------------------
// Pointers

TEST(VarIndirectPtr, DepthMustFitTheTarget) {
  VarIndirect<int> intView(kTypeInt32);
  VarIndirect<char> charView(kTypeChar);
  VarBuffer<int> intBuffer(2);
  VarValue<int> intScalar;
  VarIndirectPtr<int> depth2(2, kTypeInt32);
  VarIndirectPtrVector<int> vector2(2, 2, kTypeInt32);
  VarIndirectPtrVector<char> charVector2(2, 2, kTypeChar);
  // The default type code is int32 here even for the char targets, so their refusal comes from the
  // class of the variable and not from the entry's type.
  VariableEntry intViewE = entryOf(&intView), charViewE = entryOf(&charView), intBufferE = entryOf(&intBuffer),
                intScalarE = entryOf(&intScalar), depth2E = entryOf(&depth2), vector2E = entryOf(&vector2),
                charVector2E = entryOf(&charVector2), empty;

  struct Row {
    std::int32_t depth;
    VariableEntry* target;
    eVariantErrors rc;
  };
  // A target fits when its own depth is one less than the pointer's. A view counts as depth 1, a
  // pointer as its declared depth, and an array of depth 2 pointers as depth 1, so depth 3 takes
  // depth2 but not vector2. A fitting element type at the wrong depth gives DEREF; a target that
  // is not a reference, has another element type or is absent gives INDIRECT.
  const Row rows[] = {
      {2, &intViewE, OK},          {3, &intViewE, DEREF},       {2, &intBufferE, INDIRECT},
      {2, &intScalarE, INDIRECT},  {2, &charViewE, INDIRECT},   {3, &depth2E, OK},
      {2, &depth2E, DEREF},        {4, &depth2E, DEREF},        {2, &vector2E, OK},
      {3, &vector2E, DEREF},       {2, &charVector2E, INDIRECT}, {2, &empty, INDIRECT},
      {2, nullptr, INDIRECT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.depth);
    VarIndirectPtr<int> p(r.depth, kTypeInt32);
    EXPECT_EQ(p.getKind(), r.depth);
    VariableEntry* out = &empty;
    EXPECT_EQ(p.bind(r.target, 0), r.rc);
    EXPECT_EQ(p.getTarget(out, 0), OK);
    EXPECT_EQ(out, r.rc == OK ? r.target : nullptr);
  }

  // A refused binding also drops an earlier one.
  VarIndirectPtr<int> p(2, kTypeInt32);
  ASSERT_EQ(p.bind(&intViewE, 0), OK);
  EXPECT_EQ(p.bind(&intBufferE, 0), INDIRECT);
  VariableEntry* out = &empty;
  p.getTarget(out, 0);
  EXPECT_EQ(out, nullptr);
}

TEST(VarIndirectPtr, BoolPointerBindsToABoolView) {
  // The bool view and the int8 view are both views of char, so their class cannot tell them apart;
  // the type codes are what makes the bool pointer accept one and refuse the other.
  std::unique_ptr<VarVariant> boolView(newVarIndirect(kTypeBool));
  std::unique_ptr<VarVariant> int8View(newVarIndirect(kTypeInt8));
  VariableEntry boolE = entryOf(boolView.get(), kTypeBool), int8E = entryOf(int8View.get(), kTypeInt8);
  VarIndirectPtr<bool> p(2, kTypeBool);
  EXPECT_EQ(p.bind(&boolE, 0), OK);
  EXPECT_EQ(p.bind(&int8E, 0), INDIRECT);
  VarIndirectPtr<char> c(2, kTypeInt8);
  EXPECT_EQ(c.bind(&int8E, 0), OK);
}

TEST(VarIndirectPtr, HoldsNoValueOfItsOwn) {
  VarIndirectPtr<double> p(2, kTypeDouble);
  EXPECT_EQ(p.getElementSize(), 8u);
  double d = 4.0;
  // Refused reads leave the caller's variable as it was; a pointer array, tested below, zeroes it
  // for an unset slot instead.
  EXPECT_EQ(p.getDouble(d, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(d, 4.0);
  unsigned int w = 9;
  EXPECT_EQ(p.getWord32(w, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(w, 9u);
  EXPECT_EQ(p.setInt(1, 0), VARIANT_ILLEGAL_SET);
  EXPECT_EQ(p.setBool(true, 0), VARIANT_ILLEGAL_SET);
  std::string text = "keep";
  EXPECT_EQ(p.toString(text, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(p.toStringRadix(text, 0, true), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(p.fromString("1", 0), VARIANT_ILLEGAL_SET);
  EXPECT_EQ(p.increment(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(p.elementAddress(0), nullptr);
  EXPECT_EQ(p.elementAddressConst(0), nullptr);
  EXPECT_EQ(p.indexOfAddress(&d), 0u);
  EXPECT_EQ(p.bytesFromIndex(0), 0u);  // nothing lies behind its null address
}

// ---------------------------------------------------------------------------------
// Arrays of pointers

class CharPointerArray : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer.fromString("buf", 0);
    scalar.setChar('s', 0);
    // The view starts at element 1 of "buf", so it reads "uf" and covers 7 of the 8 bytes.
    ASSERT_EQ(view.bindVariant(&buffer, 1), OK);
  }
  // Order matters: the entries point at variables declared above them, and slots comes last so
  // that it is destroyed before anything bound to it.
  VarBuffer<char> buffer{8};
  VarIndirect<char> view{kTypeChar};
  VarValue<char> scalar;
  VarIndirectPtr<char> deep{3, kTypeChar};
  VariableEntry bufferE = entryOf(&buffer, kTypeChar), viewE = entryOf(&view, kTypeChar),
                scalarE = entryOf(&scalar, kTypeChar), deepE = entryOf(&deep, kTypeChar);
  VarIndirectPtrVector<char> slots{3, 2, kTypeChar};
};

TEST_F(CharPointerArray, BindingStoresTheEntryOneLevelDown) {
  EXPECT_EQ(slots.getKind(), 2);
  EXPECT_EQ(slots.getCount(), 3u);
  EXPECT_EQ(slots.getElementSize(), 4u);

  // A depth 2 slot leads straight to values. A buffer or scalar already is such a target, so its
  // entry is stored as passed; a view is one level up, so the slot takes the entry the view itself
  // dereferences to.
  EXPECT_EQ(slots.bind(&bufferE, 0), OK);
  EXPECT_EQ(slots.bind(&viewE, 1), OK);
  EXPECT_EQ(slots.bind(&scalarE, 2), OK);
  EXPECT_EQ(slots.bind(&scalarE, 3), BOUNDARY);

  VariableEntry* out = nullptr;
  EXPECT_EQ(slots.getTarget(out, 0), OK);
  EXPECT_EQ(out, &bufferE);
  VariableEntry* viewsOwn = nullptr;
  view.getTarget(viewsOwn, 0);
  EXPECT_EQ(slots.getTarget(out, 1), OK);
  EXPECT_EQ(out, viewsOwn);
  EXPECT_EQ(slots.getTarget(out, 2), OK);
  EXPECT_EQ(out, &scalarE);
  EXPECT_EQ(slots.getTarget(out, 3), BOUNDARY);

  // A depth 3 target does not fit a depth 2 slot, and the refusal also clears slot 1, which held
  // the view's entry.
  EXPECT_EQ(slots.bind(&deepE, 1), DEREF);
  EXPECT_EQ(slots.getTarget(out, 1), OK);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CharPointerArray, ElementsReachElementZeroOfEachSlot) {
  slots.bind(&bufferE, 0);
  slots.bind(&viewE, 1);
  char c = 0;
  EXPECT_EQ(slots.getChar(c, 0), OK);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(slots.getChar(c, 1), OK);
  EXPECT_EQ(c, 'u');  // the view starts at element 1
  std::string text;
  EXPECT_EQ(slots.toString(text, 1), OK);
  EXPECT_EQ(text, "uf");
  EXPECT_EQ(slots.toStringRadix(text, 0, false), OK);
  EXPECT_EQ(text, "98");
  EXPECT_EQ(slots.setChar('B', 0), OK);
  EXPECT_EQ(buffer.getChar(c, 0), OK);
  EXPECT_EQ(c, 'B');
  // The new text replaces the longer "Buf"; reading back "xy" and not "xyf" shows that a
  // terminator is written too.
  EXPECT_EQ(slots.fromString("xy", 0), OK);
  EXPECT_EQ(buffer.toString(text, 0), OK);
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(slots.elementAddress(0), buffer.elementAddress(0));
  EXPECT_EQ(slots.elementAddressConst(1), buffer.elementAddress(1));
  EXPECT_EQ(slots.bytesFromIndex(0), 8u);
  EXPECT_EQ(slots.bytesFromIndex(1), 7u);
  EXPECT_EQ(slots.indexOfAddress(buffer.elementAddress(0)), 0u);
  EXPECT_EQ(slots.increment(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(slots.decrement(0), VARIANT_ILLEGAL_GET);
}

TEST_F(CharPointerArray, UnsetSlotsAndIndexesOutOfRange) {
  int i = 5;
  // The two failures also differ in the output: an index in range with nothing bound zeroes it, an
  // index past the last slot leaves it alone.
  EXPECT_EQ(slots.getInt(i, 2), INDIRECT);
  EXPECT_EQ(i, 0);
  std::uint64_t wide = 5;
  EXPECT_EQ(slots.getUInt64(wide, 2), INDIRECT);
  EXPECT_EQ(wide, 0u);
  i = 5;
  EXPECT_EQ(slots.getInt(i, 3), BOUNDARY);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(slots.setInt(1, 2), INDIRECT);
  EXPECT_EQ(slots.setInt(1, 3), BOUNDARY);
  EXPECT_EQ(slots.fromString("a", 2), INDIRECT);
  EXPECT_EQ(slots.elementAddress(2), nullptr);
  EXPECT_EQ(slots.elementAddress(3), nullptr);
  EXPECT_EQ(slots.bytesFromIndex(2), 0u);

  std::string text = "~";
  // toString is the exception for an index out of range: it puts a message into the text, while
  // toStringRadix below leaves the text untouched.
  EXPECT_EQ(slots.toString(text, 5), BOUNDARY);
  EXPECT_EQ(text,
            "Your script accessed an illegal memory location at runtime dereferencing with\n"
            "multiple indirection!!!\n");
  text = "~";
  EXPECT_EQ(slots.toString(text, 0), INDIRECT);
  EXPECT_EQ(text, "");
  text = "~";
  EXPECT_EQ(slots.toStringRadix(text, 3, true), BOUNDARY);
  EXPECT_EQ(text, "~");
  EXPECT_EQ(slots.toStringRadix(text, 0, true), INDIRECT);
  EXPECT_EQ(text, "");

  VariableEntry noVariable;
  slots.bind(&scalarE, 1);
  EXPECT_EQ(slots.bind(&noVariable, 1), INDIRECT);
  VariableEntry* out = &scalarE;
  slots.getTarget(out, 1);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(slots.nextElement(), OK);
  EXPECT_EQ(slots.setIndex(3), BOUNDARY);
  EXPECT_EQ(slots.setIndex(2), OK);
}

TEST(VarIndirectPtrVector, DeeperArraysAndPointersAsTargets) {
  VarIndirectPtr<int> p2(2, kTypeInt32);
  VarIndirect<int> view(kTypeInt32);
  VariableEntry viewE = entryOf(&view), p2E = entryOf(&p2);
  ASSERT_EQ(p2.bind(&viewE, 0), OK);

  // A slot stores an entry either as passed or one step down: when its depth is the target's depth
  // + 2 it keeps the entry itself, and at + 1 it keeps what the target designates.
  VarIndirectPtrVector<int> v3(2, 3, kTypeInt32);
  VariableEntry* out = nullptr;
  EXPECT_EQ(v3.bind(&viewE, 0), OK);  // 3 = 1 + 2: the view's entry itself
  v3.getTarget(out, 0);
  EXPECT_EQ(out, &viewE);
  EXPECT_EQ(v3.bind(&p2E, 1), OK);  // 3 = 2 + 1: what the pointer designates
  v3.getTarget(out, 1);
  EXPECT_EQ(out, &viewE);

  VarIndirectPtrVector<int> v4(1, 4, kTypeInt32);
  EXPECT_EQ(v4.bind(&p2E, 0), OK);  // 4 = 2 + 2: the pointer's own entry
  v4.getTarget(out, 0);
  EXPECT_EQ(out, &p2E);
  EXPECT_EQ(v4.bind(&viewE, 0), DEREF);  // 4 is neither 1 + 2 nor 1 + 1
  v4.getTarget(out, 0);
  EXPECT_EQ(out, nullptr);

  // The constructor reports a slot table of 2^32 bytes by throwing, where the factory returns null
  // for the same size.
  EXPECT_THROW(VarIndirectPtrVector<int>(0x40000000u, 2, kTypeInt32), VariantFailure);
  VarIndirectPtrVector<int> none(0, 2, kTypeInt32);
  EXPECT_EQ(none.getCount(), 0u);
  EXPECT_EQ(none.bind(&viewE, 0), BOUNDARY);
}

}  // namespace
