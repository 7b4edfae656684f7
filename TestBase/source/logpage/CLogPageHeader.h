// The 4-byte header of a log page: byte 0 the page code (the whole byte), bytes 2-3
// the length of what follows. A getter of a header too short for its field reports
// it and gives 0xAD for the code, 0xDEAD for the length.
#pragma once

#include "TestBase/source/CPage.h"

class CLogPageHeader : public CPage {
 public:
  CLogPageHeader() = default;
  CLogPageHeader(const CLogPageHeader&) = default;
  explicit CLogPageHeader(const CBufferAccess& from) : CPage(from) {}
  CLogPageHeader& operator=(const CLogPageHeader&) = default;
  CLogPageHeader& operator=(const CBufferAccess& from) {
    CPage::operator=(from);
    return *this;
  }

  virtual ui8 code() const;
  virtual ui16 length() const;
};
