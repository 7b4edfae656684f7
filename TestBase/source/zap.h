// ZAP error injection: servo position errors written into the servo's RRO table
// (one 16-bit entry per servo wedge) and the servo switched between its ZAP values
// from RAM and from disc, through the servo helpers (servo.h).
//
// Each operation answers 0 or the code of the command that failed first; after a
// failed symbol lookup nothing is written to the servo.
#pragma once

#include "TestBase/source/tbtypes.h"

class zap {
 public:
  // The drive's behaviour code (VPD page C3h byte 5).
  explicit zap(ui8 behaviorCode);

  ui16 ZapFromRam();
  ui16 ZapFromDisc();
  // The wedge's entry cleared, ZAP values from disc again.
  ui16 Disable(ui16 wedge);
  // The value in the entry of lba's wedge (on a platform drive after clearing the
  // whole table), ZAP values from RAM; the wedge number (low 16 bits).
  ui16 Enable(ui32 lba, ui16 rroValue);
  // The servo wedge of lba, by the Translate Address page; its commands' results
  // are not looked at.
  ui32 GetServoWedge(ui32 lba);
  // span[0] and span[1]: the first and last LBA of lba's wedge, never below 0 or
  // above lastLba; one translation each LBA probed. Stops at a failed probe.
  ui16 GetWedgeLbaSpan(ui32 lastLba, ui32 lba, ui32 span[2]);
  // The entry's value (0 when it cannot be read).
  ui16 GetZapRRO(ui16 wedge);
  ui16 DisplayZapRRO(ui16 wedge);
  ui16 SetZapRRO(ui16 wedge, ui16 value);
  ui16 RestoreZapRRO(ui16 wedge);

  ui16 entrySize;       // servo addresses between consecutive wedge entries
  ui16 rroTableSymbol;  // the servo symbol of the RRO table
  ui16 restoreValue;    // what RestoreZapRRO writes
  bool platform;

 private:
  ui16 entryAddress(ui16 wedge, ui32& address) const;
  ui16 readEntry(ui16 wedge, ui16& value) const;
  ui16 writeEntry(ui16 wedge, ui16 value) const;
  // One translation of lba into the maker's wedge form: whether both commands
  // succeeded; in `result` 0 or the code of the first that failed.
  bool probe(ui32 lba, ui32& wedge, ui16& result);
};
