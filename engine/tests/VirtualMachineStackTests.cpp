/*
 * Exercises the virtual machine stack: cell layout, frames, buffer references, and its behaviour
 * when full or empty. The local variable types stand in for script variables, giving buffer pops
 * chosen counts, element sizes and addresses. A test hangs such a variable on an entry, pushes
 * entry and index as a two-cell reference, then pops it as a checked address, an address with a
 * byte count, or a typed view. Each test builds its own stack, so no state passes between tests,
 * but within a test the statements depend on the cells left by earlier ones.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/DataPtr.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"
#include "engine/eVMError.h"

namespace {

using Bytes = std::array<unsigned char, 8>;

// Reads the top cell without popping it. The memcpy keeps the host's byte order, so the expected
// arrays list the low byte first, as a little-endian host stores it.
Bytes topCell(VirtualMachineStack& stack) {
  const std::uint64_t bits = stack.peek(0);
  Bytes bytes;
  std::memcpy(bytes.data(), &bits, sizeof bits);
  return bytes;
}

// A buffer variable of `count` elements of `elementSize` bytes. With `backed`
// false it has no storage (element addresses are null) though it reports a count.
class TestBuffer : public VarVariant {
 public:
  // The count and byteSize are filled in even when nothing is allocated, so an unbacked 16 by 4
  // buffer still reports 64 bytes. That mismatch is what the test without storage relies on.
  TestBuffer(std::uint32_t elementCount, std::uint32_t size, bool backed = true) {
    count = elementCount;
    elementSize = size;
    byteSize = elementCount * size;
    if (backed) storage.resize(static_cast<std::size_t>(elementCount) * size);
  }
  void* elementAddress(std::uint32_t i) override {
    // An index equal to count is let through and yields the one-past-the-end address, valid to
    // compare but not to read. With 8 elements, index 8 gives an address and index 9 gives null.
    if (storage.empty() || i > count) return nullptr;
    return storage.data() + static_cast<std::size_t>(i) * elementSize;
  }
  const void* elementAddressConst(std::uint32_t i) override { return elementAddress(i); }
  std::uint32_t indexOfAddress(const void*) override { return 0; }

  std::vector<unsigned char> storage;
};

// Reports a huge element count with only one int of storage behind it.
class HugeVariable : public VarVariant {
 public:
  HugeVariable() {
    // 0x80000000 elements of 4 bytes is 2^33, which wraps to 0 in 32-bit arithmetic. byteSize
    // stays at the 4 bytes that really exist, so a size computed from count and elementSize
    // differs from the real one whether or not it wraps.
    count = 0x80000000u;
    elementSize = 4;
    byteSize = sizeof anchor;
  }
  void* elementAddress(std::uint32_t) override { return &anchor; }
  const void* elementAddressConst(std::uint32_t) override { return &anchor; }
  std::uint32_t indexOfAddress(const void*) override { return 0; }
  int anchor = 0;
};

// The order matters: the entry goes in first and the index ends on top, so a buffer pop meets the
// index before the entry. The pair takes two cells, and one buffer pop consumes both.
void pushReference(VirtualMachineStack& stack, const VariableEntry* entry, std::uint32_t index) {
  stack.pushPointer(entry);
  stack.push32(index);
}

TEST(VirtualMachineStack, CellsAreLittleEndianAndZeroAbove) {
  VirtualMachineStack stack;
  // Leave a cell full of ones behind so each push must clear what it reuses.
  const auto dirty = [&] {
    stack.push64(~std::uint64_t{0});
    stack.pop64();
  };
  dirty();
  stack.push8(0xFF);
  EXPECT_EQ(topCell(stack), (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0}));
  stack.pop64();
  dirty();
  // -2 becomes 0xFFFE as an unsigned 16-bit value. The upper bytes must be zero rather than copies
  // of the sign bit, which is why the 32-bit pop below gives 65534 and not 0xFFFFFFFE.
  stack.push16(static_cast<std::uint16_t>(std::int16_t{-2}));
  EXPECT_EQ(topCell(stack), (Bytes{0xFE, 0xFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stack.pop32(), 65534u);
  dirty();
  stack.push32(0x80000001u);
  EXPECT_EQ(topCell(stack), (Bytes{0x01, 0, 0, 0x80, 0, 0, 0, 0}));
  EXPECT_EQ(stack.pop64(), 0x80000001u);
  stack.push64(0x0102030405060708ull);
  EXPECT_EQ(topCell(stack), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // A narrow pop takes the whole cell and returns its low part: 0x0102030405060708 gives 8, and
  // the other seven bytes are discarded with it.
  EXPECT_EQ(stack.pop8(), 8u);
  stack.pushDouble(1.0);
  // 1.0 has the IEEE 754 bit pattern 0x3FF0000000000000, so the double is stored by its bits and
  // not converted to an integer.
  EXPECT_EQ(topCell(stack), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  double d = 0;
  stack.popDouble(d);
  EXPECT_EQ(d, 1.0);
  stack.pushDouble(-0.5);
  EXPECT_EQ(stack.popDouble(), -0.5);

  VariableEntry entry;
  stack.pushPointer(&entry);
  EXPECT_EQ(stack.popPointer(), &entry);
  EXPECT_EQ(stack.size(), 0u);
}

TEST(VirtualMachineStack, PeekCountsDownFromTheTop) {
  VirtualMachineStack stack;
  stack.push32(1);
  stack.push32(2);
  stack.push32(3);
  EXPECT_EQ(stack.peek(0), 3u);
  EXPECT_EQ(stack.peek(2), 1u);
  EXPECT_EQ(stack.size(), 3u);
}

TEST(VirtualMachineStack, FrameAwarePop) {
  VirtualMachineStack stack;
  EXPECT_FALSE(stack.pop());  // empty frame: nothing changes
  EXPECT_EQ(stack.size(), 0u);
  stack.push32(1);
  EXPECT_FALSE(stack.pop());  // one cell: dropped, frame now empty
  EXPECT_EQ(stack.size(), 0u);
  stack.push32(1);
  stack.push32(2);
  // The result tells whether the frame still holds a cell after the drop, not whether something
  // was dropped. Two cells give true, while one cell and none both give false.
  EXPECT_TRUE(stack.pop());
  EXPECT_EQ(stack.peek(0), 1u);

  // Cells below the current frame are out of reach of pop.
  stack.pushFrame();
  EXPECT_FALSE(stack.pop());
  EXPECT_EQ(stack.size(), 1u);
}

TEST(VirtualMachineStack, FramesHideAndRestoreCells) {
  VirtualMachineStack stack;
  stack.push32(10);
  stack.push32(11);
  EXPECT_EQ(stack.frameDepth(), 2u);
  stack.pushFrame();
  EXPECT_EQ(stack.frameDepth(), 0u);
  EXPECT_TRUE(stack.isFrameEmpty());
  stack.push32(20);
  stack.pushFrame();
  stack.push32(30);
  stack.push32(31);
  EXPECT_EQ(stack.frameDepth(), 2u);
  // Closing a frame discards what it still holds: the size falls from 5 to this frame's base of 3,
  // leaving 20 as the only cell of the middle frame.
  stack.popFrame();
  EXPECT_EQ(stack.frameDepth(), 1u);
  EXPECT_EQ(stack.peek(0), 20u);
  // A frame whose cells were popped past its base still closes at its base.
  stack.pop64();
  // Unlike pop(), the typed pops ignore the frame base. The first takes 20 and this one takes 11
  // from the outer frame, bringing the size to 1. Closing the frame then sets the size back to its
  // base of 2, and 11 is readable again because popping did not erase the cell.
  stack.pop64();
  stack.popFrame();
  EXPECT_EQ(stack.frameDepth(), 2u);
  EXPECT_FALSE(stack.isFrameEmpty());
  EXPECT_EQ(stack.peek(0), 11u);
}

// One row of the table. The bytes field is what remains from the indexed element to the end: 8
// elements of 4 bytes at index 3 leave 32 - 12 = 20. The checked pop reports 3 as soon as required
// exceeds that number, so 20 passes and 21 fails.
struct BufferCase {
  const char* name;
  std::uint32_t count, elementSize, index, required;
  std::uint32_t checkedError;  // popBufferChecked
  std::uint32_t bytes;         // popBuffer / popDataPtr
};

TEST(VirtualMachineStack, BufferPopsMeasureFromTheElement) {
  const BufferCase cases[] = {
      {"whole buffer", 16, 1, 0, 16, 0, 16},
      {"too few bytes", 16, 1, 0, 17, 3, 16},
      {"from an element", 8, 4, 3, 20, 0, 20},
      {"from an element, one short", 8, 4, 3, 21, 3, 20},
      {"index at the end, nothing required", 8, 4, 8, 0, 0, 0},
      {"index at the end, one byte", 8, 4, 8, 1, 3, 0},
      {"index past the end", 8, 4, 100, 0, 0, 0},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuffer buffer(c.count, c.elementSize);
    VariableEntry entry;
    entry.variable = &buffer;
    // Null only for the row with index 100. Index 8 of 8 still has an address, so that row checks
    // that the end address is returned along with zero bytes.
    const void* expected = buffer.elementAddress(c.index);
    VirtualMachineStack stack;

    pushReference(stack, &entry, c.index);
    // Starting from 99 proves that the pop writes the error on success too, instead of leaving the
    // caller's old value.
    std::uint32_t error = 99;
    void* address = stack.popBufferChecked(c.required, error);
    EXPECT_EQ(error, c.checkedError);
    if (c.checkedError == 0 && expected != nullptr) {
      EXPECT_EQ(address, expected);
    }
    if (c.checkedError != 0) {
      EXPECT_EQ(address, nullptr);
    }

    pushReference(stack, &entry, c.index);
    std::uint32_t bytes = 99;
    error = 99;
    address = stack.popBuffer(bytes, error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(bytes, c.bytes);
    if (expected != nullptr) {
      EXPECT_EQ(address, expected);
    }

    pushReference(stack, &entry, c.index);
    CDataPtr<unsigned char> view;
    EXPECT_EQ(stack.popDataPtr(view), 0u);
    EXPECT_EQ(view.byteSize, c.bytes);
    EXPECT_EQ(view.byteCapacity, c.bytes);
    if (expected != nullptr) {
      EXPECT_EQ(view.data, expected);
    }
    EXPECT_EQ(stack.size(), 0u);
  }
}

// A null entry and an entry with no variable are reported alike, through error code 4 and not an
// exception. The reference is consumed even so, which is why the stack ends up empty after three
// failed pops.
TEST(VirtualMachineStack, MissingVariableGivesError4) {
  VariableEntry withoutVariable;
  const std::array<const VariableEntry*, 2> entries{nullptr, &withoutVariable};
  for (const VariableEntry* entry : entries) {
    SCOPED_TRACE(entry ? "entry without variable" : "null entry");
    VirtualMachineStack stack;
    std::uint32_t error = 0;
    pushReference(stack, entry, 0);
    EXPECT_EQ(stack.popBufferChecked(0, error), nullptr);
    EXPECT_EQ(error, 4u);

    pushReference(stack, entry, 0);
    std::uint32_t bytes = 1234;
    error = 0;
    EXPECT_EQ(stack.popBuffer(bytes, error), nullptr);
    EXPECT_EQ(error, 4u);
    EXPECT_EQ(bytes, 1234u);  // untouched

    int dummy = 0;
    CDataPtr<int> view;
    view.data = &dummy;
    // The view starts out non-empty so that the checks below can show it being cleared. popBuffer
    // differs here: on the same error it leaves its byte count alone.
    view.byteSize = view.byteCapacity = 4;
    pushReference(stack, entry, 0);
    EXPECT_EQ(stack.popDataPtr(view), 4u);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.byteSize, 0u);
    EXPECT_EQ(view.byteCapacity, 0u);
    EXPECT_EQ(stack.size(), 0u);
  }
}

TEST(VirtualMachineStack, VariableWithoutStorageOffersNoBytes) {
  TestBuffer unbacked(16, 4, /*backed=*/false);
  VariableEntry entry;
  entry.variable = &unbacked;
  VirtualMachineStack stack;

  pushReference(stack, &entry, 0);
  std::uint32_t error = 0;
  EXPECT_EQ(stack.popBufferChecked(1, error), nullptr);
  EXPECT_EQ(error, 3u);

  pushReference(stack, &entry, 0);
  CDataPtr<unsigned char> view;
  // With no address to offer, the view pop still succeeds with an empty view, whereas the checked
  // pop above fails because one byte was required.
  EXPECT_EQ(stack.popDataPtr(view), 0u);
  EXPECT_EQ(view.data, nullptr);
  EXPECT_EQ(view.byteSize, 0u);
  EXPECT_EQ(view.count(), 0u);
}

TEST(VirtualMachineStack, AvailableBytesNeverExceedRealStorage) {
  HugeVariable huge;  // claims 2^31 elements of 4 bytes (8 GiB) over one int
  VariableEntry entry;
  entry.variable = &huge;
  VirtualMachineStack stack;
  pushReference(stack, &entry, 0);
  std::uint32_t bytes = 0, error = 0;
  stack.popBuffer(bytes, error);
  EXPECT_EQ(bytes, sizeof(int));

  // A slot of a pointer array designates a one-byte scalar: one byte, not the
  // array's four bytes per slot.
  VarValue<char> scalar;
  VariableEntry scalarEntry;
  scalarEntry.type = kTypeInt8;
  scalarEntry.variable = &scalar;
  std::unique_ptr<VarVariant> slots(newVarIndirectPtrVector(kTypeInt8, 3, 2));
  ASSERT_NE(slots, nullptr);
  // The cast is valid only because the factory's object derives from VarIndirectBase. The slot
  // number given to bind must match the index pushed later, here 1. The slots object is declared
  // after the scalar and its entry, so it is destroyed before them.
  ASSERT_EQ(static_cast<VarIndirectBase*>(slots.get())->bind(&scalarEntry, 1), VARIANT_NO_ERROR);
  VariableEntry slotsEntry;
  slotsEntry.variable = slots.get();
  pushReference(stack, &slotsEntry, 1);
  EXPECT_EQ(stack.popBufferChecked(1, error), scalar.elementAddressConst(0));
  EXPECT_EQ(error, VARIANT_NO_ERROR);
  pushReference(stack, &slotsEntry, 1);
  EXPECT_EQ(stack.popBufferChecked(2, error), nullptr);
  EXPECT_EQ(error, VARIANT_BOUNDARY);
}

TEST(VirtualMachineStack, PointerArraySlotOffersTheWholeDesignatedVariable) {
  // Three slots of four bytes; the last designates a 32-byte buffer, which counts
  // from its element 0 whatever the slot's position.
  VarBuffer<char> text(32);
  VariableEntry textEntry;
  textEntry.type = kTypeChar;
  textEntry.variable = &text;
  std::unique_ptr<VarVariant> slots(newVarIndirectPtrVector(kTypeChar, 3, 2));
  ASSERT_NE(slots, nullptr);
  ASSERT_EQ(static_cast<VarIndirectBase*>(slots.get())->bind(&textEntry, 2), VARIANT_NO_ERROR);
  VariableEntry slotsEntry;
  slotsEntry.variable = slots.get();
  VirtualMachineStack stack;
  std::uint32_t error = 0;
  pushReference(stack, &slotsEntry, 2);
  // The slot array itself is 12 bytes, with only 4 left from slot 2. Accepting 32 and refusing 33
  // therefore shows that the limit comes from the designated buffer.
  EXPECT_EQ(stack.popBufferChecked(32, error), text.elementAddressConst(0));
  EXPECT_EQ(error, VARIANT_NO_ERROR);
  pushReference(stack, &slotsEntry, 2);
  EXPECT_EQ(stack.popBufferChecked(33, error), nullptr);
  EXPECT_EQ(error, VARIANT_BOUNDARY);
  // An unset slot and a slot past the last offer nothing.
  for (std::uint32_t index : {0u, 3u}) {
    pushReference(stack, &slotsEntry, index);
    std::uint32_t bytes = 99;
    EXPECT_EQ(stack.popBuffer(bytes, error), nullptr);
    EXPECT_EQ(bytes, 0u);
  }
}

// Five 2-byte elements make 10 bytes. Starting at element 1 leaves 8, which the view counts as
// four 16-bit elements.
TEST(VirtualMachineStack, TypedViewCountsElements) {
  TestBuffer buffer(5, 2);
  for (std::size_t i = 0; i < buffer.storage.size(); ++i) buffer.storage[i] = static_cast<unsigned char>(i);
  VariableEntry entry;
  entry.variable = &buffer;
  VirtualMachineStack stack;
  pushReference(stack, &entry, 1);
  CDataPtr<std::uint16_t> view;
  ASSERT_EQ(stack.popDataPtr(view), 0u);
  EXPECT_EQ(view.byteSize, 8u);
  ASSERT_EQ(view.count(), 4u);
  EXPECT_EQ(view.elements().size(), 4u);
  EXPECT_EQ(static_cast<void*>(view.ptr()), buffer.elementAddress(1));
  CDataPtr<std::uint16_t> copy(view);
  EXPECT_EQ(copy.data, view.data);
  EXPECT_EQ(copy.byteCapacity, 8u);
}

TEST(VirtualMachineStack, OverflowAndUnderflowAbortTheRunAndKeepTheStackUsable) {
  VirtualMachineStack stack;
  // Fills the stack to its limit of 256 cells, each holding its own position, so the later checks
  // can tell whether a refused push disturbed anything.
  for (std::uint32_t i = 0; i < 256; ++i) stack.push32(i);
  EXPECT_EQ(stack.size(), 256u);
  try {
    stack.push8(1);
    FAIL() << "257th push accepted";
  } catch (eVMError e) {
    EXPECT_EQ(e, VM_RUNTIME_ABORT);
  }
  EXPECT_THROW(stack.push64(1), eVMError);
  EXPECT_THROW(stack.pushDouble(1.0), eVMError);
  EXPECT_THROW(stack.pushPointer(nullptr), eVMError);
  EXPECT_EQ(stack.size(), 256u);
  EXPECT_EQ(stack.peek(0), 255u);
  EXPECT_EQ(stack.peek(255), 0u);
  // Valid offsets run from 0 to size - 1, so 255 reaches the bottom cell and 256 is already out of
  // range.
  EXPECT_THROW(stack.peek(256), eVMError);
  // A frame opened on a full stack is empty and refuses pushes the same way.
  stack.pushFrame();
  EXPECT_TRUE(stack.isFrameEmpty());
  EXPECT_THROW(stack.push16(1), eVMError);
  stack.popFrame();
  // The decrement happens inside the condition, so the body sees 255 down to 0 and the unsigned
  // counter is never compared after wrapping.
  for (std::uint32_t i = 256; i-- > 0;) ASSERT_EQ(stack.pop32(), i);

  // Runs one operation and requires it to throw VM_RUNTIME_ABORT. ADD_FAILURE records a missing
  // throw without leaving the test, so the remaining operations are still checked.
  const auto expectAbort = [](auto&& operation) {
    try {
      operation();
      ADD_FAILURE() << "accepted on an empty stack";
    } catch (eVMError e) {
      EXPECT_EQ(e, VM_RUNTIME_ABORT);
    }
  };
  expectAbort([&] { stack.pop8(); });
  expectAbort([&] { stack.pop32(); });
  expectAbort([&] { stack.pop64(); });
  expectAbort([&] { stack.popDouble(); });
  expectAbort([&] { stack.popPointer(); });
  expectAbort([&] { stack.peek(0); });
  expectAbort([&] { stack.popFrame(); });  // the initial frame never closes
  std::uint32_t bytes = 0, error = 0;
  expectAbort([&] { stack.popBuffer(bytes, error); });
  // A reference missing its entry cell is a stack underflow too.
  stack.push32(0);
  expectAbort([&] { stack.popBufferChecked(0, error); });
  // The index cell was already taken when the missing entry was noticed, and it is not put back.
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_FALSE(stack.pop());

  // A push and pop after all those aborts show that size and frame base are still consistent.
  stack.push16(7);
  EXPECT_EQ(stack.frameDepth(), 1u);
  EXPECT_EQ(stack.pop32(), 7u);
}

}  // namespace
