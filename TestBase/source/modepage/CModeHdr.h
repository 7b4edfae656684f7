// The mode parameter header: 4 bytes for a 6-byte MODE SENSE or SELECT, 8 for a
// 10-byte one. The accessors choose the layout by the number of bytes held.
#pragma once

#include "TestBase/source/CPage.h"

// The CDB a set of mode data belongs to. A default header holds 2, which no
// operation accepts.
enum ModeCDBLength_e : int { MS6_e = 0, MS10_e = 1 };

class CModeHdr : public CPage {
 public:
  CModeHdr() = default;
  CModeHdr(const CModeHdr& other) = default;
  // Keeps the bytes even when their number is not the CDB length's header size,
  // which is reported.
  CModeHdr(const CBufferAccess& from, ModeCDBLength_e cdbLength);
  CModeHdr& operator=(const CModeHdr& other);
  ~CModeHdr() override;

  virtual ui16 senseDataLengthField() const;
  virtual ui8 mediumType() const;
  virtual ui8 wp() const;
  virtual ui8 dpofua() const;
  virtual ui16 blkDescLength() const;

  ModeCDBLength_e cdbLength() const { return cdbLength_; }

 private:
  // The offset of a field in the layout of the bytes held, or false (reported).
  bool layout(const char* name, ui32 offset6, ui32 offset10, ui32 length10, ui32& offset, ui32& length) const;

  ModeCDBLength_e cdbLength_ = static_cast<ModeCDBLength_e>(2);
};

// 4 or 8; another value is reported and gives 0.
ui32 modeHdrSize(ModeCDBLength_e cdbLength);
// The header's size plus its block descriptor length; false for an empty header.
bool hdrPlusBlkDescLen(const CModeHdr& hdr, ui32& length);
// The bytes of mode data the drive holds, the length field included.
bool totalModeDataLength(const CModeHdr& hdr, ui32& length);
