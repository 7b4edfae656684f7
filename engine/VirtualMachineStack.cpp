#include "engine/VirtualMachineStack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/eVMError.h"

static_assert(std::endian::native == std::endian::little,
              "cells are stored little-endian by copying the value's bytes");
static_assert(sizeof(void*) <= VirtualMachineStack::kCellSize);

void VirtualMachineStack::throwRuntimeAbort() { throw VM_RUNTIME_ABORT; }

void VirtualMachineStack::popFrame() {
  if (frameBases_.size() <= 1) throw VM_RUNTIME_ABORT;
  top_ = frameBases_.back() - 1;
  frameBases_.pop_back();
}

bool VirtualMachineStack::popReference(void*& address, std::uint32_t& bytes) {
  const std::uint32_t index = pop32();
  const auto* entry = static_cast<const VariableEntry*>(popPointer());
  return referencedBytes(entry, index, address, bytes);
}

bool VirtualMachineStack::referencedBytes(const VariableEntry* entry, std::uint32_t index, void*& address,
                                          std::uint32_t& bytes) {
  address = nullptr;
  bytes = 0;
  if (entry == nullptr || entry->variable == nullptr) return false;

  VarVariant& variable = *entry->variable;
  // Commands write through the address they receive; the variable's read-only
  // address is the one that never has side effects on the variable.
  address = const_cast<void*>(variable.elementAddressConst(index));
  // Never more than the storage that really lies behind the address: none for a
  // variable without storage (an unset pointer, an unallocated buffer), the whole
  // designated variable for a pointer array's slot.
  bytes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(readableBytes(variable, index), std::numeric_limits<std::uint32_t>::max()));
  return true;
}

void* VirtualMachineStack::popBufferChecked(std::uint32_t required, std::uint32_t& error) {
  void* address;
  std::uint32_t bytes;
  if (!popReference(address, bytes)) {
    error = VARIANT_INDIRECT_REFERENCE;
    return nullptr;
  }
  if (required > bytes) {
    error = VARIANT_BOUNDARY;
    return nullptr;
  }
  error = VARIANT_NO_ERROR;
  return address;
}

void* VirtualMachineStack::popBuffer(std::uint32_t& bytes, std::uint32_t& error) {
  void* address;
  std::uint32_t available;
  if (!popReference(address, available)) {
    error = VARIANT_INDIRECT_REFERENCE;
    return nullptr;
  }
  error = VARIANT_NO_ERROR;
  bytes = available;
  return address;
}

std::uint32_t VirtualMachineStack::popDataPtr(_tDataPtr& view) {
  void* address;
  std::uint32_t bytes;
  if (!popReference(address, bytes)) {
    view = _tDataPtr{};
    return VARIANT_INDIRECT_REFERENCE;
  }
  view.data = address;
  view.byteSize = bytes;
  view.byteCapacity = bytes;
  return VARIANT_NO_ERROR;
}
