// Address translation through the SCSI Translate Address diagnostic page (40h):
// SEND DIAGNOSTIC with the address, RECEIVE DIAGNOSTIC RESULTS with its
// translation, both through the PVN buffers "W" and "R" under status mask 0 (a
// refused address is no failed command; it shows in `error`). Nothing is written
// to the log but by `report`.
#pragma once

#include "TestBase/source/cchs.h"
#include "TestBase/source/tbtypes.h"

class CTranslate {
 public:
  enum Error : ui8 {
    kNoError = 0,
    kPageLength = 1,   // the reply's page length was not the one of its size
    kByteCount = 2,    // the reply's size was not an accepted one
    kReceiveFailed = 3,
    kSendFailed = 4,
  };

  // Each: false when the exchange failed; else, with `check`, whether the address
  // is clean (none of RAREA, ALTSEC, ALTTRK), and true without it. The output is
  // left as it was when the reply is too short to hold the result.
  bool translateBfiToLba(const CCHS& bfi, ui32& lba, bool check = false);
  bool translatePhysToBfi(const CCHS& phys, CCHS& bfi, bool check = false);
  bool translatePhysToLba(const CCHS& phys, ui32& lba, bool check = false);
  bool translateLbaToBfi(ui32 lba, CCHS& bfi, bool check = false);
  bool translateLbaToPhys(ui32 lba, CCHS& phys, bool check = false);
  bool translateLbaToVendor(ui32 lba, CCHS& vendor, bool check = false);

  bool isOk() const { return error_ == kNoError; }
  ui8 error() const { return error_; }
  bool rarea() const { return rarea_; }
  bool altsec() const { return altsec_; }
  bool alttrk() const { return alttrk_; }

  // The outcome of the last translation in the test log (the flags only with
  // `verbose`, and only when one is set).
  void report(bool verbose, const char* prefix = nullptr) const;

  // Whether a reply of `bytes` bytes carrying `pageLength` is accepted: 0, else
  // kPageLength or kByteCount.
  static ui8 replyError(ui32 bytes, ui16 pageLength);

 private:
  // One exchange with the address already in "W" from byte 6; answers the bytes
  // received, or nothing after setting `error_`.
  bool run(ui8 from, ui8 to, ui32& received);
  bool sendLba(ui32 lba, ui8 to, ui32& received);
  bool sendCchs(const CCHS& address, ui8 from, ui8 to, ui32& received);
  bool outcome(bool check) const { return !check || !(rarea_ || altsec_ || alttrk_); }
  bool intoLba(bool sent, ui32 received, ui32& lba, bool check);
  bool intoCchs(bool sent, ui32 received, CCHS& out, bool check);

  ui8 error_ = kNoError;
  bool rarea_ = false;
  bool altsec_ = false;
  bool alttrk_ = false;
};
