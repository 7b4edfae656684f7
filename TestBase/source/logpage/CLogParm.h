// One log parameter of LOG SENSE or LOG SELECT data: bytes 0-1 the parameter code,
// byte 2 the control byte (du, ds, tsd, etc, tmc, lbin, lp), byte 3 the length n,
// then n value bytes. A getter of a parameter too short for its field reports it and
// gives its failure value (0xDEAD for the code, 0 otherwise).
#pragma once

#include "TestBase/source/CPage.h"

class CLogParm : public CPage {
 public:
  CLogParm() = default;
  CLogParm(const CLogParm&) = default;
  explicit CLogParm(const CBufferAccess& from) : CPage(from) {}
  CLogParm& operator=(const CLogParm&) = default;
  CLogParm& operator=(const CBufferAccess& from) {
    CPage::operator=(from);
    return *this;
  }

  virtual ui16 code() const;
  virtual ui8 length() const;
  virtual bool du() const;
  virtual bool ds() const;
  virtual bool tsd() const;
  virtual bool etc() const;
  virtual ui8 tmc() const;
  virtual bool lbin() const;
  virtual bool lp() const;

  // Fewer than 4 bytes, or fewer than 4 + its length byte.
  bool isIncomplete() const;

 private:
  // Bit `bit` of the control byte, after the size check under `name`.
  bool controlBit(const char* name, ui8 bit) const;
};

// The collection's order: complete parameters by code, an incomplete one after all
// of them (and never before another).
bool operator<(const CLogParm& a, const CLogParm& b);
// The same place in the collection: two incomplete parameters, or two complete ones
// of one code.
bool operator==(const CLogParm& a, const CLogParm& b);
