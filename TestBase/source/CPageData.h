// The byte store of every SCSI page object: an owned, zero-filled array with a
// read-only and a read-write accessor over exactly its bytes. An empty store has no
// array, and its accessors are default ones: a read reports an uninitialised
// object, a write a read-only one.
#pragma once

#include <memory>

#include "TestBase/source/Buffer/CBufferAccessMem.h"

class CPageData {
 public:
  CPageData() = default;
  explicit CPageData(ui32 size);
  explicit CPageData(const CBufferAccess& from);  // a copy of its bytes
  CPageData(const CPageData& other);
  CPageData& operator=(const CPageData& other);
  // Copies the accessor's bytes before the old ones go, so it may view them.
  CPageData& operator=(const CBufferAccess& from);
  ~CPageData();

  // A new size reallocates (zero-filled); the same size keeps the bytes.
  void resize(ui32 n);
  void allocate(ui32 n);  // nothing for 0
  void release();

  ui32 size() const { return size_; }
  const CBufferAccessMem& readAccess() const { return readAccess_; }
  const CBufferAccessMem& writeAccess() const { return writeAccess_; }

  // Big-endian values at an offset, checked and reported as every accessor's.
  ui8 getUI8(ui32 offset) const { return readAccess_.getUI8(offset); }
  ui16 getUI16(ui32 offset) const { return readAccess_.getUI16(offset); }
  ui32 getUI32(ui32 offset) const { return readAccess_.getUI32(offset); }
  void putUI8(ui32 offset, ui8 value) const { writeAccess_.putUI8(offset, value); }
  void putUI16(ui32 offset, ui16 value) const { writeAccess_.putUI16(offset, value); }
  void putUI32(ui32 offset, ui32 value) const { writeAccess_.putUI32(offset, value); }

 private:
  ui32 size_ = 0;
  std::unique_ptr<ui8[]> bytes_;
  CBufferAccessMem readAccess_;
  CBufferAccessMem writeAccess_;
};
