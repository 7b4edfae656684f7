// The one way TestBase reaches bytes: an accessor that knows its size and whether
// it may be written, and validates every access before it touches a byte. A bad
// access is written to the test log as an explicit failure report (counted against
// the failure limit); a read then answers 0 and a write writes nothing. Multi-byte
// values are big-endian in every accessor.
#pragma once

#include "TestBase/source/tbtypes.h"

enum AccessMode_e { ACCESS_READ_ONLY_e = 0, ACCESS_READ_WRITE_e = 1 };

class CBufferAccess {
 public:
  CBufferAccess() = default;  // size 0, read-only
  CBufferAccess(ui32 size, AccessMode_e mode) : size_(size), mode_(mode) {}
  CBufferAccess(const CBufferAccess&) = default;
  CBufferAccess& operator=(const CBufferAccess&) = default;

  // The operations are const: they change the bytes behind the accessor, never the
  // accessor itself.
  virtual ~CBufferAccess();
  virtual ui8 getUI8(ui32 start) const = 0;
  virtual ui16 getUI16(ui32 start) const = 0;
  virtual ui32 getUI32(ui32 start) const = 0;
  virtual void getMany(ui32 start, ui32 count, ui8* destination) const = 0;
  virtual void putUI8(ui32 start, ui8 value) const = 0;
  virtual void putUI16(ui32 start, ui16 value) const = 0;
  virtual void putUI32(ui32 start, ui32 value) const = 0;
  virtual void putMany(ui32 start, ui32 count, const ui8* source) const = 0;
  // In this order: a write to a read-only accessor, an uninitialised accessor (it
  // reports itself), a range past the size; each reported under `name`.
  virtual bool checkAccess(const char* name, bool write, ui32 start, ui32 length) const final;
  // Reports under `name` when the accessor has nothing behind it.
  virtual bool isInitialised(const char* name) const = 0;

  ui32 size() const { return size_; }
  AccessMode_e mode() const { return mode_; }
  bool isReadOnly() const { return mode_ != ACCESS_READ_WRITE_e; }
  // start + length, without 32-bit wrap-around, against the size.
  bool checkRange(const char* name, ui32 start, ui32 length) const;

 private:
  ui32 size_ = 0;
  AccessMode_e mode_ = ACCESS_READ_ONLY_e;
};
