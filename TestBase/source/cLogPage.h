// One log page as read from a PVN buffer, its known parameters read by name.
#pragma once

#include <array>

#include "TestBase/source/LogPageInfo.h"
#include "TestBase/source/tbtypes.h"

class LogPageC {
 public:
  static constexpr ui16 kMaxBytes = 258;

  LogPageC() = default;
  explicit LogPageC(ui16 customer) : custId_(customer) {}

  // The page whose length byte is at `offset` of the buffer "R", "W" or "S": that
  // byte + 4 bytes from the buffer's start, at most the 258 the record holds. The
  // buffer stays the fill buffer.
  void getFromBuf(const char* buffer, ui8 offset);
  ui8 pageCode() const { return data_[0]; }
  ui16 length() const { return length_; }
  ui16 customer() const { return custId_; }

  // The value of a 4-byte (get) or 8-byte (get64) parameter of the record's
  // customer's tables; false when the tables or the page do not have it.
  bool get(LogParm_e parm, ui32& value) const;
  bool get64(LogParm_e parm, ui64& value) const;
  // "<text> = <value>" for each known parameter of the page the page holds.
  void printLogParm(short indent) const;
  void printPage() const;

  // The value of the parameter with the code, `bytes` (4 or 8) long; all ones when
  // the page does not hold it.
  ui64 scan(ui16 code, ui32 bytes) const;

 private:
  ui16 length_ = 0;
  ui16 custId_ = 0;
  std::array<ui8, kMaxBytes> data_{};
};
