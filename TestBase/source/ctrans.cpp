/*
 * Translates disk addresses by one diagnostic exchange per call. A public translation clears the
 * page in "W", stores the source address, has run send it and fetch the reply, then copies the
 * result out of "R" when enough bytes came back. The object keeps the error code and the three
 * flags of its latest exchange for the getters and report. report also reads the byte count and
 * the buffers again, so it has to be called before another command replaces them.
 */
#include "TestBase/source/ctrans.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/info.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui8 kLba = 0, kBytesFromIndex = 4, kPhysicalSector = 5, kVendor = 6;
// Four header bytes, two format bytes and eight address bytes; the page length stored by run is
// the 10 after the header.
constexpr ui16 kPageBytes = 14;

struct ReplySize {
  ui32 bytes;
  ui16 pageLength;
};
// The reply sizes drives answer with, in the order they are tried.
constexpr ReplySize kReplySizes[] = {{14, 10}, {16, 10}, {6, 2}, {8, 2}};

}  // namespace

// The size is looked up first and fixes the page length that is due: 14 bytes with length 10 pass,
// 14 with length 2 give kPageLength, and 12 bytes give kByteCount whatever the length.
ui8 CTranslate::replyError(ui32 bytes, ui16 pageLength) {
  for (const ReplySize& size : kReplySizes)
    if (size.bytes == bytes) return size.pageLength == pageLength ? kNoError : kPageLength;
  return kByteCount;
}

bool CTranslate::run(ui8 from, ui8 to, ui32& received) {
  error_ = kNoError;
  rarea_ = altsec_ = alttrk_ = false;
  // The bytes not written here must already be zero. sendLba and sendCchs clear the page before
  // the address goes in; clearing it at this point would erase that address.
  put_byte("W", 0, 0x40);
  put_byte("W", 3, 10);
  put_byte("W", 4, from & 7);
  put_byte("W", 5, to & 7);

  stat_mask(0);
  drSendDiagnostic(0, 1, 0, 0, 0, kPageBytes);
  stat_mask(0xFF);
  if (!commandOk()) {
    error_ = kSendFailed;
    return false;
  }
  stat_mask(0);
  drReceiveDiagnostic(0, 0, kPageBytes);
  stat_mask(0xFF);
  if (!commandOk()) {
    error_ = kReceiveFailed;
    return false;
  }
  received = get_f_stats("BR");
  error_ = replyError(received, get_int("R", 2));
  if (error_ != kNoError) return false;
  // The shortest accepted reply has 6 bytes, so byte 5 has arrived here.
  const ui8 flags = get_byte("R", 5);
  rarea_ = (flags & 0x80) != 0;
  altsec_ = (flags & 0x40) != 0;
  alttrk_ = (flags & 0x20) != 0;
  return true;
}

// "W" selected and cleared over the page, the address from byte 6.
bool CTranslate::sendLba(ui32 lba, ui8 to, ui32& received) {
  setfill_buf("W");
  fillbyte(0, 0, kPageBytes);
  put_long("W", 6, lba);
  return run(kLba, to, received);
}

bool CTranslate::sendCchs(const CCHS& address, ui8 from, ui8 to, ui32& received) {
  setfill_buf("W");
  fillbyte(0, 0, kPageBytes);
  address.toBuffer("W", 6);
  return run(from, to, received);
}

bool CTranslate::intoLba(bool sent, ui32 received, ui32& lba, bool check) {
  if (!sent) return false;
  // The LBA fills bytes 6 to 9, so it needs 10 bytes; an accepted 6-byte or 8-byte reply still
  // yields the flags and leaves lba alone.
  if (received > 9) lba = get_long("R", 6);
  return outcome(check);
}

bool CTranslate::intoCchs(bool sent, ui32 received, CCHS& out, bool check) {
  if (!sent) return false;
  if (received > 13) out.fromBuffer("R", 6);
  return outcome(check);
}

bool CTranslate::translateBfiToLba(const CCHS& bfi, ui32& lba, bool check) {
  ui32 received = 0;
  const bool sent = sendCchs(bfi, kBytesFromIndex, kLba, received);
  return intoLba(sent, received, lba, check);
}

bool CTranslate::translatePhysToBfi(const CCHS& phys, CCHS& bfi, bool check) {
  ui32 received = 0;
  const bool sent = sendCchs(phys, kPhysicalSector, kBytesFromIndex, received);
  return intoCchs(sent, received, bfi, check);
}

bool CTranslate::translatePhysToLba(const CCHS& phys, ui32& lba, bool check) {
  ui32 received = 0;
  const bool sent = sendCchs(phys, kPhysicalSector, kLba, received);
  return intoLba(sent, received, lba, check);
}

bool CTranslate::translateLbaToBfi(ui32 lba, CCHS& bfi, bool check) {
  ui32 received = 0;
  const bool sent = sendLba(lba, kBytesFromIndex, received);
  return intoCchs(sent, received, bfi, check);
}

bool CTranslate::translateLbaToPhys(ui32 lba, CCHS& phys, bool check) {
  ui32 received = 0;
  const bool sent = sendLba(lba, kPhysicalSector, received);
  return intoCchs(sent, received, phys, check);
}

bool CTranslate::translateLbaToVendor(ui32 lba, CCHS& vendor, bool check) {
  ui32 received = 0;
  const bool sent = sendLba(lba, kVendor, received);
  return intoCchs(sent, received, vendor, check);
}

void CTranslate::report(bool verbose, const char* prefix) const {
  const ui32 received = get_f_stats("BR");
  switch (error_) {
    case kNoError:
      if (verbose && (rarea_ || altsec_ || alttrk_))
        logp("%s%s%s%s%s%s", prefix != nullptr ? prefix : "", rarea_ ? "RAREA" : "", rarea_ ? " " : "",
             altsec_ ? "ALTSEC" : "", rarea_ || altsec_ ? " " : "", alttrk_ ? " ALTTRK" : "");
      break;
    case kPageLength:
      logp("CTranslate: Returned Diagnostic Page Length=0x%x", unsigned{get_int("R", 2)});
      rptbuf("R", 0, received);
      break;
    case kByteCount:
      logp("CTranslate: Receive Diagnostic Returned 0x%lx bytes, expect 0xe", static_cast<unsigned long>(received));
      if (received != 0) rptbuf("R", 0, received);
      break;
    case kReceiveFailed:
      logp("CTranslate: Error Performing Receive Diagnostic");
      logError();
      rptbuf("W", 0, kPageBytes);
      break;
    case kSendFailed:
      logp("CTranslate: Error Performing Send Diagnostic");
      logError();
      rptbuf("W", 0, kPageBytes);
      break;
    // error_ is set only from the enumeration, so this is reached only by a new code without a
    // case of its own.
    default:
      fail("CTranslate: Undefined Error (Code=0x%lx)", static_cast<unsigned long>(error_));
      break;
  }
}
