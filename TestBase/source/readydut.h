// Brings the drive under test to a ready state: clears pending unit attentions,
// starts a stopped drive, handles a corrupted format (accepted, or formatted away),
// clears a SMART trip when asked, and reads the capacity. Every command time-out it
// sets for a step is put back when the step ends.
#pragma once

#include "TestBase/source/tbtypes.h"

class CReadyDUT {
 public:
  void allowFmtCorrupt(bool allow) { allowFmtCorrupt_ = allow; }
  void fmtIfCorrupt(bool fmt) { fmtIfCorrupt_ = fmt; }
  void fmtTimeOut(ui16 seconds) { fmtTimeOut_ = seconds; }
  void clearSmartTrip(bool clear) { clearSmartTrip_ = clear; }

  bool isFmtCorrupt() const { return formatCorrupt_; }
  ui32 blockSize() const { return blockSize_; }
  ui32 lastLBA() const { return lastLBA_; }

  // True when the drive is ready; never throws on a drive failure (PVN's end of a
  // test at the failure limit passes through).
  bool go(bool verbose);

 private:
  bool capacityCheck(bool verbose);
  bool formatCorruptHandling(bool verbose);
  bool format(bool verbose);
  bool readCapacity(bool verbose);
  bool start(bool verbose);

  bool allowFmtCorrupt_ = false;
  bool fmtIfCorrupt_ = false;
  bool formatCorrupt_ = false;
  ui16 fmtTimeOut_ = 21600;
  bool clearSmartTrip_ = false;
  ui32 lastLBA_ = 0;
  ui32 blockSize_ = 0;
  bool formatted_ = false;  // this go has formatted the drive
};
