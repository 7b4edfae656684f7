// An accessor over memory that someone else owns and keeps alive.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// Adds a raw pointer to the size and mode kept by the base class. The base's checkAccess calls
// back into isInitialised to test that pointer before an access uses it.
class CBufferAccessMem : public CBufferAccess {
 public:
  CBufferAccessMem() = default;  // no memory, size 0, read-only
  CBufferAccessMem(ui32 size, ui8* data, AccessMode_e mode) : CBufferAccess(size, mode), data_(data) {}
  CBufferAccessMem(const CBufferAccessMem&) = default;  // the same memory
  CBufferAccessMem& operator=(const CBufferAccessMem&) = default;
  ~CBufferAccessMem() override;

  ui8 getUI8(ui32 start) const override;
  ui16 getUI16(ui32 start) const override;
  ui32 getUI32(ui32 start) const override;
  void getMany(ui32 start, ui32 count, ui8* destination) const override;
  void putUI8(ui32 start, ui8 value) const override;
  void putUI16(ui32 start, ui16 value) const override;
  void putUI32(ui32 start, ui32 value) const override;
  void putMany(ui32 start, ui32 count, const ui8* source) const override;
  bool isInitialised(const char* name) const override;

  // Access through this pointer bypasses the range checks; it is null when the accessor has no
  // memory.
  const ui8* data() const { return data_; }

 private:
  // Not a pointer to const, so that the const put methods can write through it.
  ui8* data_ = nullptr;
};
