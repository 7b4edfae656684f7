// A physical address on the drive: cylinder, head and sector (or bytes from index,
// or the maker's wedge form, as the address format says). Default-constructed it
// holds no address (all fields all ones).
#pragma once

#include "TestBase/source/tbtypes.h"

class CCHS {
 public:
  CCHS() = default;
  CCHS(ui32 cylinder, ui8 head, ui32 sector) : cylinder_(cylinder), head_(head), sector_(sector) {}

  ui32 cylinder() const { return cylinder_; }
  ui8 head() const { return head_; }
  ui32 sector() const { return sector_; }
  void setCylinder(ui32 cylinder) { cylinder_ = cylinder; }
  void setHead(ui8 head) { head_ = head; }
  void setSector(ui32 sector) { sector_ = sector; }

  bool operator==(const CCHS& other) const = default;
  // The same track: cylinder and head.
  bool sameTrack(const CCHS& other) const { return cylinder_ == other.cylinder_ && head_ == other.head_; }

  // Reads and writes the address in its 8-byte wire form at `offset` of a PVN
  // buffer: cylinder in 3 bytes, head, sector in 4 (big-endian).
  void fromBuffer(const char* r_w_s, ui32 offset);
  void toBuffer(const char* r_w_s, ui32 offset) const;

  // "<prefix> Cylinder: 0x...  Head: 0x...  Sector:  0x..." into the test log.
  void print(const char* prefix = nullptr) const;

 private:
  ui32 cylinder_ = 0xFFFFFFFF;
  ui8 head_ = 0xFF;
  ui32 sector_ = 0xFFFFFFFF;
};
