/*
 * Turns the top cell of the value stack into a heap-allocated scalar variable. The switch on the
 * type code picks a C++ type, and one template then does the pop, the narrowing and the store for
 * that type.
 */
#include "engine/ValueFromStack.h"

#include <cstdint>
#include <cstring>

#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"

namespace {

// A cell holds its value little-endian from the first byte, so the value is the low
// sizeof(T) bytes of the 64-bit cell.
template <typename T>
VarVariant* popInto(VirtualMachineStack& stack) {
  auto* variable = new VarValue<T>();
  T value;
  if constexpr (std::is_same_v<T, double>) {
    value = stack.popDouble();
  } else {
    // The whole 64-bit cell leaves the stack even for a one-byte type. For a short, a cell of
    // 0x12345 gives 0x2345, the upper bytes being dropped.
    const std::uint64_t cell = stack.pop64();
    if constexpr (std::is_same_v<T, bool>)
      value = (cell & 0xFF) != 0;
    else
      std::memcpy(&value, &cell, sizeof(T));
  }
  variable->setRaw(value);
  return variable;
}

}  // namespace

VarVariant* newValueFromStack(ScriptTypeCode code, VirtualMachineStack& stack) {
  switch (code) {
    case kTypeBool: return popInto<bool>(stack);
    case kTypeInt8: return popInto<char>(stack);
    case kTypeUInt8: return popInto<unsigned char>(stack);
    case kTypeInt16: return popInto<short>(stack);
    case kTypeUInt16: return popInto<unsigned short>(stack);
    case kTypeInt32: return popInto<int>(stack);
    case kTypeUInt32: return popInto<unsigned int>(stack);
    case kTypeInt64: return popInto<std::int64_t>(stack);
    case kTypeUInt64: return popInto<std::uint64_t>(stack);
    case kTypeDouble: return popInto<double>(stack);
    default: return nullptr;
  }
}
