/*
 * Checks how a raw stack cell is turned into a typed value holding one element. Each test pushes
 * onto a VirtualMachineStack, calls newValueFromStack with a type code and then examines both the
 * value and what is left on the stack. The returned object belongs to the caller, so it goes into
 * a unique_ptr.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/ValueFromStack.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

namespace {

TEST(ValueFromStack, PopsTheCellAtTheTypesWidth) {
  struct Row {
    ScriptTypeCode code;
    std::uint64_t cell;
    std::int64_t asInt64;  // what getInt64 reads back
    std::uint32_t size;
  };
  // The same bits read differently by type: 0xFFFE is 65534 unsigned, and 65534 - 65536 = -2 as a
  // signed 16-bit number.
  const Row rows[] = {
      {kTypeBool, 0x01, 1, 1},
      {kTypeInt8, 0xFF, -1, 1},
      {kTypeUInt8, 0xFF, 255, 1},
      {kTypeInt16, 0xFFFE, -2, 2},
      {kTypeUInt16, 0xFFFE, 65534, 2},
      {kTypeInt32, 0xFFFFFFFF, -1, 4},
      {kTypeUInt32, 0xFFFFFFFF, 4294967295LL, 4},
      {kTypeInt64, 0xFFFFFFFFFFFFFFFFULL, -1, 8},
      {kTypeUInt64, 42, 42, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    VirtualMachineStack stack;
    stack.push64(r.cell);
    std::unique_ptr<VarVariant> v(newValueFromStack(r.code, stack));
    ASSERT_NE(v, nullptr);
    // The one cell must be gone, however narrow the type is.
    EXPECT_TRUE(stack.isFrameEmpty());
    std::int64_t got = 0;
    // Bool values are read with getBool, the others are widened through getInt64.
    if (r.code == kTypeBool) {
      bool b = false;
      ASSERT_EQ(v->getBool(b, 0), VARIANT_NO_ERROR);
      got = b;
    } else {
      ASSERT_EQ(v->getInt64(got, 0), VARIANT_NO_ERROR);
    }
    EXPECT_EQ(got, r.asInt64);
    EXPECT_EQ(v->getCount(), 1u);
    EXPECT_EQ(v->getIndex(), 0u);
    EXPECT_EQ(v->getElementSize(), r.size);
    EXPECT_EQ(v->bytesFromIndex(0), r.size);
  }
}

TEST(ValueFromStack, DoubleAndUnsupportedCodes) {
  VirtualMachineStack stack;
  stack.pushDouble(-2.5);
  std::unique_ptr<VarVariant> d(newValueFromStack(kTypeDouble, stack));
  double out = 0;
  ASSERT_EQ(d->getDouble(out, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(out, -2.5);

  // The 7 is there to be left alone: an unsupported code has to be refused before popping, or the
  // stack would lose a cell the caller still counts on.
  stack.push32(7);
  for (ScriptTypeCode code : {kTypeVoid, kTypeStruct, kTypeSizeT, kFirstPlugInType}) {
    EXPECT_EQ(newValueFromStack(code, stack), nullptr);
  }
  EXPECT_EQ(stack.frameDepth(), 1u);  // nothing was popped
}

}  // namespace
