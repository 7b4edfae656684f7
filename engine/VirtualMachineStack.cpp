#include "engine/VirtualMachineStack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/eVMError.h"

static_assert(std::endian::native == std::endian::little,
              "cells are stored little-endian by copying the value's bytes");
static_assert(sizeof(void*) <= VirtualMachineStack::kCellSize);

namespace {

template <class V>
void storeLow(std::array<unsigned char, VirtualMachineStack::kCellSize>& cell, V value) {
  static_assert(sizeof(V) <= VirtualMachineStack::kCellSize);
  cell.fill(0);
  std::memcpy(cell.data(), &value, sizeof(V));
}

template <class V>
V loadLow(const std::array<unsigned char, VirtualMachineStack::kCellSize>& cell) {
  V value;
  std::memcpy(&value, cell.data(), sizeof(V));
  return value;
}

}  // namespace

VirtualMachineStack::VirtualMachineStack() { frameBases_.push_back(0); }

VirtualMachineStack::Cell& VirtualMachineStack::pushCell() {
  if (top_ + 1 >= kCellCount) throw VM_RUNTIME_ABORT;
  return cells_[static_cast<std::size_t>(++top_)];
}

const VirtualMachineStack::Cell& VirtualMachineStack::popCell() {
  if (top_ < 0) throw VM_RUNTIME_ABORT;
  return cells_[static_cast<std::size_t>(top_--)];
}

void VirtualMachineStack::push8(std::uint8_t value) { storeLow(pushCell(), value); }
void VirtualMachineStack::push16(std::uint16_t value) { storeLow(pushCell(), value); }
void VirtualMachineStack::push32(std::uint32_t value) { storeLow(pushCell(), value); }
void VirtualMachineStack::push64(std::uint64_t value) { storeLow(pushCell(), value); }
void VirtualMachineStack::pushDouble(double value) { storeLow(pushCell(), value); }
void VirtualMachineStack::pushPointer(const void* pointer) { storeLow(pushCell(), pointer); }

std::uint8_t VirtualMachineStack::pop8() { return loadLow<std::uint8_t>(popCell()); }
std::uint32_t VirtualMachineStack::pop32() { return loadLow<std::uint32_t>(popCell()); }
std::uint64_t VirtualMachineStack::pop64() { return loadLow<std::uint64_t>(popCell()); }
double VirtualMachineStack::popDouble() { return loadLow<double>(popCell()); }
void VirtualMachineStack::popDouble(double& value) { value = popDouble(); }
void* VirtualMachineStack::popPointer() { return loadLow<void*>(popCell()); }

bool VirtualMachineStack::pop() {
  const std::int32_t base = frameBases_.back();
  if (top_ >= base) --top_;
  return top_ >= base;
}

std::uint64_t VirtualMachineStack::peek(std::uint32_t n) {
  const std::int64_t position = static_cast<std::int64_t>(top_) - n;
  if (position < 0) throw VM_RUNTIME_ABORT;
  return loadLow<std::uint64_t>(cells_[static_cast<std::size_t>(position)]);
}

std::uint32_t VirtualMachineStack::frameDepth() const {
  const std::int32_t depth = top_ - frameBases_.back() + 1;
  return depth > 0 ? static_cast<std::uint32_t>(depth) : 0;
}

void VirtualMachineStack::pushFrame() { frameBases_.push_back(top_ + 1); }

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
  const std::uint32_t count = variable.getCount();
  if (index < count) {
    // 64-bit product: a large count times a large element size must not wrap.
    const std::uint64_t available =
        static_cast<std::uint64_t>(count - index) * variable.getElementSize();
    bytes = available > std::numeric_limits<std::uint32_t>::max()
                ? std::numeric_limits<std::uint32_t>::max()
                : static_cast<std::uint32_t>(available);
  }
  // Commands write through the address they receive; the variable's read-only
  // address is the one that never has side effects on the variable.
  address = const_cast<void*>(variable.elementAddressConst(index));
  // A variable without storage (an unset pointer, an unallocated buffer) offers no
  // bytes, whatever its count says; nor does any variable offer more than the storage
  // that really lies behind the address (a pointer array's slot, a view onto a
  // short scalar).
  if (address == nullptr) bytes = 0;
  else bytes = std::min(bytes, variable.bytesFromIndex(index));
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
