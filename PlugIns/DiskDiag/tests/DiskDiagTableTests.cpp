#include <gtest/gtest.h>
#include "PlugIns/DiskDiag/ErrorHandlerCallbackToScript.h"
#include "engine/VirtualMachineStack.h"
TEST(Probe, Kept) {
  VirtualMachineStack stack;
  std::uint8_t bytes[18] = {1, 2, 3};
  VarIndirect<unsigned char> kept(kTypeUInt8);
  {
    ErrorHandlerCallbackToScript call(stack, "x");
    call.pushBytes(bytes);
    std::uint32_t index = stack.pop32();
    auto* entry = static_cast<VariableEntry*>(stack.popPointer());
    EXPECT_EQ(kept.bind(entry, index), VARIANT_NO_ERROR);
    EXPECT_EQ(kept.bytesFromIndex(0), 18u);
  }
  EXPECT_EQ(kept.bytesFromIndex(0), 0u);
}
