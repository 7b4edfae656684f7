// A window of `size` bytes starting `offset` bytes into another accessor, which it
// does not own; it has the other accessor's mode. A window that does not fit is
// reported when made and has size 0 and no base, so every access fails.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

class CBufferAccessLimit : public CBufferAccess {
 public:
  CBufferAccessLimit() = default;  // no base
  CBufferAccessLimit(ui32 size, const CBufferAccess& base, ui32 offset);
  CBufferAccessLimit(const CBufferAccessLimit&) = default;
  CBufferAccessLimit& operator=(const CBufferAccessLimit&) = default;
  ~CBufferAccessLimit() override;

  ui8 getUI8(ui32 start) const override;
  ui16 getUI16(ui32 start) const override;
  ui32 getUI32(ui32 start) const override;
  void getMany(ui32 start, ui32 count, ui8* destination) const override;
  void putUI8(ui32 start, ui8 value) const override;
  void putUI16(ui32 start, ui16 value) const override;
  void putUI32(ui32 start, ui32 value) const override;
  void putMany(ui32 start, ui32 count, const ui8* source) const override;
  bool isInitialised(const char* name) const override;

 private:
  const CBufferAccess* base_ = nullptr;
  ui32 offset_ = 0;
};
