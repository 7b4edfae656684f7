/*
 * Reads mode parameter data from a drive and sends it back. Mode sense issues the command, parses
 * the received bytes into a ModeData_s and, in the narrower overloads, copies out one page or all
 * pages. Mode select goes the other way: it lays header, block descriptor and pages into the write
 * buffer, arms the transfer and issues the command. The overloads that take pages alone put a zero
 * header in front and then use the same path. Each step returns false on failure, and the callers
 * add trace lines on the way back.
 */
#include "TestBase/source/modepage/ModeSenSel.h"

#include <algorithm>
#include <array>
#include <new>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/CBufferAccessOBB.h"
#include "TestBase/source/Buffer/copy.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/GetModeSenseData.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// ---- enumerations ----------------------------------------------------------------------

const char* enumToText(ModeCDBLength_e cdb_len) {
  // There is no default case, so a value outside the enumeration falls through to the text after
  // the switch.
  switch (cdb_len) {
    case MS6_e:
      return "MS6";
    case MS10_e:
      return "MS10";
  }
  return "INVALID ModeCDBLenth_e";
}

const char* enumToText(ModePageControl_e pc) {
  switch (pc) {
    case PC_CURRENT_e:
      return "CURRENT";
    case PC_CHANGEABLE_e:
      return "CHANGEABLE";
    case PC_DEFAULT_e:
      return "DEFAULT";
    case PC_SAVED_e:
      return "SAVED";
  }
  return "INVALID ModePageControl_e";
}

const char* enumToText(DBD_e dbd) {
  switch (dbd) {
    case DBD_NO_e:
      return "DBD_NO_e";
    case DBD_YES_e:
      return "DBD_YES_e";
    // Leaves the switch to share the text for values outside the enumeration.
    case DBD_INVALID_e:
      break;
  }
  return "INVALID DBD_e";
}

const char* enumToText(SP_e sp) {
  switch (sp) {
    case SAVE_PAGES_NO_e:
      return "SAVE_PAGES_NO_e";
    case SAVE_PAGES_YES_e:
      return "SAVE_PAGES_YES_e";
    case SAVE_PAGES_INVALID_e:
      break;
  }
  return "INVALID SP_e";
}

// An invalid setting is reported and gives 0, which cannot be told from a valid 0 by the result.
// Callers that must not send on bad input test the value first, as IssueModeSense does.
ui8 enumToUI8(DBD_e dbd) {
  if (dbd == DBD_NO_e || dbd == DBD_YES_e) return static_cast<ui8>(dbd);
  fail("%s: Received invalid mode sense dbd bit setting", "enumToUI8(DBD_e const dbd)");
  return 0;
}

ui8 enumToUI8(SP_e sp) {
  if (sp == SAVE_PAGES_NO_e || sp == SAVE_PAGES_YES_e) return static_cast<ui8>(sp);
  fail("%s: Received invalid mode select sp bit setting", "enumToUI8(SP_e const sp)");
  return 0;
}

ui8 GetPCValueFromEnum(ModePageControl_e pc) {
  // The enumerators are used as the field's values directly, so they must stay consecutive from
  // current to saved.
  if (pc >= PC_CURRENT_e && pc <= PC_SAVED_e) return static_cast<ui8>(pc);
  fail("%s: Received invalid ModePageControl_e", "GetPCValueFromEnum(ModePageControl_e)");
  return 0;
}

// The largest length the CDB's own field can hold, one byte or two. The 0 for an unknown length is
// an error mark and comes with a report.
ui32 maxXferLen(ModeCDBLength_e cdb_len) {
  if (cdb_len == MS6_e) return 0xFF;
  if (cdb_len == MS10_e) return 0xFFFF;
  fail("Recieved invalid cdb_len field");
  testCodeTrace("maxXferLen(ModeCDBLength_e const cdb_len)");
  return 0;
}

ui16 enumToUI16(ModeCDBLength_e cdb_len) {
  if (cdb_len == MS6_e) return 6;
  if (cdb_len == MS10_e) return 10;
  fail("Received invalid mode sense CDB length setting");
  testCodeTrace("enumToUI16(ModeCDBLength_e const cdb_len)");
  return 0;
}

// ---- mode sense ------------------------------------------------------------------------

bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, ModeData_s& md) {
  ui32 received = 0;
  // The order matters: the command fills in the received count, and the parser then gets a
  // read-only view of just that many bytes. When the command fails, && skips the parser, so old
  // buffer contents are not taken for an answer.
  const bool ok = IssueModeSense(cdb_len, dbd, pc, page_code, subpage_code, alloc_len, received) &&
                  GetModeSenseData_n::GetModeSenseData(CBufferAccessOBB(received, "R", 0, ACCESS_READ_ONLY_e),
                                                       cdb_len, md);
  if (!ok) testCodeTrace("dmarstDoModeSense(...,ModeData_s&)");
  return ok;
}

bool verifySinglePageAndCopy(const CModePages& pages, CModePage& page) {
  constexpr const char* kName = "verifySinglePageAndCopy()";
  const ui16 count = pages.pageCount();
  // Zero pages and several pages are both failures, so a request that returns more than one page
  // needs the CModePages overload.
  if (count == 1) {
    if (const CModePage* only = pages.first()) {
      // Copied because the collection belongs to a ModeData_s that ends with the calling function.
      page = *only;
      return true;
    }
    fail("%s: CModePages::first() returned NULL when not empty", kName);
    logp_notime("   (CModePages::pageCount() returned 1)");
    return false;
  }
  fail("%s: CModePages does not contain exactly one page", kName);
  logp_notime("   (Actually contains %lu pages", static_cast<unsigned long>(count));
  return false;
}

namespace {

bool doSinglePageModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                           ui32 alloc_len, CModePage& page) {
  ModeData_s md;
  const bool ok = dmarstDoModeSense(cdb_len, dbd, pc, page_code, subpage_code, alloc_len, md) &&
                  verifySinglePageAndCopy(md.pages, page);
  if (!ok) testCodeTrace("doSinglePageModeSense()");
  return ok;
}

}  // namespace

bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, CModePage& page) {
  constexpr const char* kName = "dmarstDoModeSense(...,CModePage&)";
  try {
    // Emptied first, so that a failed command does not leave the caller with the page of an
    // earlier one.
    page = CModePage();
    if (doSinglePageModeSense(cdb_len, dbd, pc, page_code, subpage_code, alloc_len, page)) return true;
    testCodeTrace(kName);
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error", kName);
  }
  return false;
}

bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, CModePages& pages) {
  constexpr const char* kName = "dmarstDoModeSense(...,CModePages&)";
  try {
    // As with the single page, the old pages go before the command is sent.
    makeEmpty(pages);
    ModeData_s md;
    if (dmarstDoModeSense(cdb_len, dbd, pc, page_code, subpage_code, alloc_len, md)) {
      pages = md.pages;
      return true;
    }
    testCodeTrace(kName);
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error", kName);
  }
  return false;
}

// ---- mode select -----------------------------------------------------------------------

namespace {

bool PutModeHdr(const CBufferAccess& ba, const CModeHdr& hdr) {
  const ModeCDBLength_e cdb_len = hdr.cdbLength();
  if (cdb_len != MS6_e && cdb_len != MS10_e) {
    testCodeTrace("PutModeHdr(CBufferAccess&, CModeHdr&)");
    fail("invalid CDB length");
    return false;
  }
  // Copy first, clear after: the other way round the copy would bring the old bytes back.
  copyBuffer(ba, hdr.data());
  // The length, medium type and device-specific bytes (and the 10-byte header's
  // two reserved bytes) go out as 0; the block descriptor length stays.
  const ui32 zeroed = std::min<ui32>(cdb_len == MS6_e ? 3 : 6, ba.size());
  // In a 4-byte header bytes 0 to 2 are cleared and byte 3 stays; in an 8-byte one bytes 0 to 5
  // are cleared and bytes 6 and 7 stay.
  for (ui32 i = 0; i < zeroed; ++i) ba.putUI8(i, 0);
  return true;
}

void PutModePages(const CBufferAccess& ba, const CModePages& pages) {
  ui32 at = 0;
  for (const CModePage* page = pages.first(); page != nullptr; page = pages.next(*page)) {
    // The window starts where the page before ended, so the pages lie back to back with no gaps.
    const CBufferAccessLimit window(page->size(), ba, at);
    copyBuffer(window, page->data());
    // Clears the top bit of the page code byte, the PS bit, which a drive may set in mode sense
    // data but which is reserved in mode select. A first byte of 0x88 goes out as 0x08. The stored
    // page keeps its bit.
    window.putUI8(0, window.getUI8(0) & 0x7F);
    at += page->size();
  }
}

}  // namespace

ui32 PutModeSelectData(const CBufferAccess& ba, const ModeData_s& md) {
  // With h = 4 and b = 8 the descriptor starts at byte 4 and the pages at byte 12; with one
  // 24-byte page the result is 36.
  const ui32 h = md.hdr.size();
  const ui32 b = md.blkdesc.size();
  if (!PutModeHdr(CBufferAccessLimit(h, ba, 0), md.hdr)) {
    testCodeTrace("PutModeSelectData(CBufferAccess&, ModeData_s&)");
    return 0;
  }
  if (b > 0) copyBuffer(CBufferAccessLimit(b, ba, h), md.blkdesc.data());
  // The test guards the unsigned subtraction, which would wrap to a huge size if the buffer ended
  // before the pages.
  if (ba.size() >= h + b) PutModePages(CBufferAccessLimit(ba.size() - h - b, ba, h + b), md.pages);
  // This is the length of the data, not a count of bytes written, so the caller has to compare it
  // with the buffer size beforehand. A result of 0 means that the header was refused.
  return h + b + pagesLength(md.pages);
}

bool dmarstDoModeSelect(SP_e sp, const ModeData_s& md) {
  constexpr const char* kName = "dmarstDoModeSelect(SP_e, ModeData_s&)";
  // Bounded by the write buffer and by the 16-bit length of the 10-byte command. The tighter 0xFF
  // limit of the 6-byte command is checked later, in IssueModeSelect.
  const ui32 window = std::min<ui32>(0xFFFF, get_g_info("bufsz"));
  const ui32 length = modeDataLength(md);
  bool ok = false;
  if (length > window) {
    fail("%s: Mode select data of 0x%lX bytes does not fit the 0x%lX-byte parameter list", kName,
         static_cast<unsigned long>(length), static_cast<unsigned long>(window));
  } else {
    const ui32 n = PutModeSelectData(CBufferAccessOBB(window, "W", 0, ACCESS_READ_WRITE_e), md);
    // The buffer is filled before this call and the command follows it. If laying out the data
    // gave 0, the test below keeps the command from being sent.
    dmarst("W");
    ok = n != 0 && IssueModeSelect(md.hdr.cdbLength(), sp, n);
  }
  if (ok) return true;
  logp_notime("Mode select data was:");
  // Logs the data as held in memory, so header bytes and PS bits sent as 0 can show other values
  // here.
  logModeData(md, 3, 3);
  testCodeTrace(kName);
  return false;
}

namespace {

// The shared body of the two overloads below, which differ in how they fill the page collection.
// The callback runs inside the try block, so an allocation failure while adding pages is reported
// here with the overload's own detail text.
template <class AddPages>
bool selectBehindZeroHeader(ModeCDBLength_e cdb_len, SP_e sp, const char* name, const char* allocationDetail,
                            AddPages addPages) {
  try {
    const ui32 h = modeHdrSize(cdb_len);
    // An unusable CDB length ends here, before any data is built.
    if (h == 0) {
      testCodeTrace(name);
      return false;
    }
    // Eight bytes are enough for the longer, 10-byte form's header; the 6-byte form uses the first
    // four. Being all zero, the header announces no block descriptor, which agrees with the empty
    // one in md.
    std::array<ui8, 8> zeros{};
    ModeData_s md;
    md.hdr = CModeHdr(CBufferAccessMem(h, zeros.data(), ACCESS_READ_ONLY_e), cdb_len);
    addPages(md.pages);
    if (dmarstDoModeSelect(sp, md)) return true;
    testCodeTrace(name);
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error", name);
    logp_notime("%s", allocationDetail);
  }
  return false;
}

}  // namespace

// Wraps the page in a collection of one; the header form follows from cdb_len.
bool dmarstDoModeSelect(ModeCDBLength_e cdb_len, SP_e sp, const CModePage& page) {
  return selectBehindZeroHeader(cdb_len, sp, "dmarstDoModeSelect(ModeCDBLength_e, SP_e, CModePage&)",
                                "   (Probably in md.hdr assignment or md.pages.add() call",
                                [&](CModePages& pages) { pages.add(page); });
}

// Replaces the empty collection with the given one, so the pages go out in that collection's
// order.
bool dmarstDoModeSelect(ModeCDBLength_e cdb_len, SP_e sp, const CModePages& pages) {
  return selectBehindZeroHeader(cdb_len, sp, "dmarstDoModeSelect(ModeCDBLength_e, SP_e, CModePages&)",
                                "   (Probably during md.hdr or md.pages assignement)",
                                [&](CModePages& to) { to = pages; });
}
