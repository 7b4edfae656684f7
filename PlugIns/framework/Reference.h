// A reference on the value stack as a plug-in command receives it: the variable
// entry the script passed (null for a reference to nothing) and the element index,
// with the bytes it designates as the value stack's buffer pops see them.
#pragma once

#include <cstdint>

#include "engine/VariableEntry.h"
#include "engine/VirtualMachineStack.h"

// The bytes from a referenced element to the end of its variable's storage.
struct ReferencedBytes {
  unsigned char* data = nullptr;  // null for a variable without storage
  std::uint32_t size = 0;
  bool named = false;  // false for a reference that names no variable
};

struct Reference {
  VariableEntry* entry = nullptr;
  std::uint32_t index = 0;

  VarVariant* variable() const { return entry != nullptr ? entry->variable : nullptr; }

  ReferencedBytes bytes() const {
    ReferencedBytes b;
    void* address = nullptr;
    b.named = VirtualMachineStack::referencedBytes(entry, index, address, b.size);
    b.data = static_cast<unsigned char*>(address);
    return b;
  }
};
