// A short (8-byte) block descriptor: bytes 0-3 number of blocks, byte 4 reserved,
// bytes 5-7 block length. A descriptor of another length is held as bytes and read
// in the short layout from its first 8.
#pragma once

#include "TestBase/source/CPage.h"

class CModeBlkDesc : public CPage {
 public:
  CModeBlkDesc() = default;
  CModeBlkDesc(const CModeBlkDesc& other) = default;
  explicit CModeBlkDesc(const CBufferAccess& from) : CPage(from) {}
  CModeBlkDesc& operator=(const CModeBlkDesc& other) = default;
  ~CModeBlkDesc() override;

  virtual ui64 numberOfBlocks() const;
  virtual ui32 blockLength() const;
  // False, writing nothing, when the bytes are not there.
  bool setBlockLength(ui32 length);
  bool setNumberOfBlocks(ui64 blocks);
};
