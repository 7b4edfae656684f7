// Result codes of a virtual-machine run; thrown inside the engine and turned into
// fixed messages when a run ends.
#pragma once

#include <cstdint>

enum eVMError : std::uint32_t {
  VM_NO_ERROR = 0,
  VM_INVALID_POP_TYPE = 1,
  VM_ILLEGAL_BYTE_CODE = 2,
  VM_POINTER_COMPARE = 3,
  VM_ILLEGAL_CAST = 4,
  VM_DIVIDE_BY_ZERO = 5,
  VM_RUNTIME_ABORT = 6,
  VM_NULL_DEREFERENCE = 7,
  VM_NULL_ASSIGNMENT = 8,
  VM_ILLEGAL_DOUBLE_ASSIGNMENT = 10,
  VM_ILLEGAL_ASSIGNMENT = 11,
  VM_ILLEGAL_VALUE_TYPE = 12,
  VM_ABORTED = 13,
  VM_SESSION_TERMINATED = 14,
  VM_ERROR_REPORTED = 15,
};
