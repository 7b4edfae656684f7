// An accessor over a window of one of the PVN test library's buffers of the calling
// thread: "R" the read, "W" the write, "S" the sense buffer.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

class CBufferAccessOBB : public CBufferAccess {
 public:
  CBufferAccessOBB() = default;  // no buffer
  // `size` bytes from `offset` of the buffer `r_w_s` names (one letter, either case);
  // any other text is reported and leaves the accessor without a buffer.
  CBufferAccessOBB(ui32 size, const char* r_w_s, ui32 offset, AccessMode_e mode);
  CBufferAccessOBB(const CBufferAccessOBB&) = default;
  CBufferAccessOBB& operator=(const CBufferAccessOBB&) = default;
  ~CBufferAccessOBB() override;

  ui8 getUI8(ui32 start) const override;
  ui16 getUI16(ui32 start) const override;
  ui32 getUI32(ui32 start) const override;
  void getMany(ui32 start, ui32 count, ui8* destination) const override;
  void putUI8(ui32 start, ui8 value) const override;
  void putUI16(ui32 start, ui16 value) const override;
  void putUI32(ui32 start, ui32 value) const override;
  void putMany(ui32 start, ui32 count, const ui8* source) const override;
  bool isInitialised(const char* name) const override;

  const char* letter() const { return letter_[0] != '\0' ? letter_ : nullptr; }

 private:
  // The buffer address of `start`; an address past 32 bits becomes the highest,
  // which the buffer check refuses.
  ui32 address(ui32 start) const;

  char letter_[2] = {};
  ui32 offset_ = 0;
};
