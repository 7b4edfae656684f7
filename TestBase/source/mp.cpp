/*
 * Reads and changes mode pages directly in the PVN buffers, without the mode-data model: replies
 * land in "R" and parameter lists are built in "W". The walking helpers find pages from the
 * header's length, the block descriptor length and each page's own length, and the getters,
 * setters and default routines rest on them. A later reply overwrites "R", so what is still needed
 * is first copied to "W" or to a variable. Preparing a list for MODE SELECT zeroes its length
 * field, so its size must be known beforehand.
 */
#include "TestBase/source/mp.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/buffer.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui16 kAllocation = 0xFFFF;

// MODE SENSE(10) of one page with DBD set into "R" from byte 0; true on success.
bool sensePage(ui8 page, ui8 pagecontrol, ui8 subpage) {
  // Resetting the pointer puts the reply at byte 0, where the callers look for its header.
  dmarst("r");
  return drModeSense10(1, pagecontrol, page, kAllocation, subpage) == 0;
}

// The current page in "W" ready for MODE SELECT, `change` applied to its byte at
// `bytelocation`, selected with SP set.
template <class Change>
bool selectChanged(ui8 modepage, ui32 bytelocation, ui8 subpage, Change change) {
  if (!sensePage(modepage, 0, subpage)) return false;
  // The size comes from "R" because mp_PrepareForSelect zeroes the length in "W". The descriptor
  // length survives that, so the page can still be located in "W", and the same offset gives the
  // old byte in "R".
  const ui32 n = mp_ByteCount("R", 0, true);
  copybuf("RW", 0, n);
  mp_PrepareForSelect("W", 0, true);
  const ui32 at = mp_PageOffsetFirst("W", 0, true) + bytelocation;
  put_byte("W", at, change(get_byte("R", at)));
  dmarst("w");
  return drModeSelect10(1, 1, static_cast<ui16>(n)) == 0;
}

// The first page of the code among the pages in [first, end) of the buffer.
bool findPage(const char* buffer, ui8 page_code, ui32 first, ui32 end, ui32& page_offset) {
  // The end is given by the caller rather than read from the header, so the search also works on a
  // list whose length field is already zeroed. On a miss page_offset is left alone.
  for (ui32 at = first; at < end; at = mp_PageOffsetNext(buffer, at)) {
    if ((get_byte(buffer, at) & 0x3F) != page_code) continue;
    page_offset = at;
    return true;
  }
  return false;
}

constexpr const char* kSetDefault = "bool mp_set_mode_page_default(ui8 sp)";

// The 32-bit ending boundary (byte 12) of the current page 0Ch.
bool mp_GetNotchValue(ui32& notch_value) {
  constexpr const char* kName = "static bool mp_GetNotchValue(ui32 &notch_value)";
  if (!sensePage(0x0C, 0, 0)) return false;
  const ui32 first = mp_PageOffsetFirst("R", 0, true);
  const ui32 received = get_f_stats("BR");
  // The boundary fills bytes 12 to 15 of the page, so 16 bytes of it must have arrived: with no
  // block descriptor the page starts at 8 and 24 bytes are needed.
  if (received < first + 16) {
    fail("%s: MODE SENSE 10 of page 0xc current parameters returned too few bytes", kName);
    logp_notime("   Expected -> 0x%lx > 0x%lx <- Actual", static_cast<unsigned long>(first + 16),
                static_cast<unsigned long>(received));
    return false;
  }
  notch_value = get_long("R", first + 12);
  return true;
}

// The notch is kept only for customers 58 and 161.
bool mp_GetNotch(ui16 customer, bool& update_notch, ui32& notch_value) {
  update_notch = false;
  if (customer != 58 && customer != 161) return true;
  if (!mp_GetNotchValue(notch_value)) {
    logp_notime("   -> %s", "static bool mp_GetNotch(bool &update_notch, ui32 &notch_value)");
    return false;
  }
  update_notch = true;
  return true;
}

// Bit 1 of byte 37 of the vendor VPD page C3h.
bool mp_GetPage35Flag(bool& need_page_35) {
  constexpr const char* kName = "static bool mp_GetPage35Flag(bool &need_page_35)";
  if (drInquiry(1, 0xC3, 38) != 0) {
    logp_notime("%s: Error performing INQUIRY of VPD page 0xc3", kName);
    return false;
  }
  const ui32 received = get_f_stats("BR");
  // Byte 37 is the 38th byte, so 38 received bytes are just enough.
  if (received <= 37) {
    fail("%s: INQUIRY of VPD page returned too few bytes", kName);
    logp_notime("   Expect-> 38 < %lu <- Actual", static_cast<unsigned long>(received));
    return false;
  }
  need_page_35 = ((get_byte("R", 37) >> 1) & 1) != 0;
  return true;
}

// "W" from the default pages in "R" (d bytes), page 35h of the second reply (at d)
// put before the first page 00h or above 35h; ready for MODE SELECT of msel_len.
bool mp_BuildSelData(bool update_notch, ui32 notch_value, bool need_page_35, ui32 d, ui32& msel_len) {
  constexpr const char* kName =
      "static bool mp_BuildSelData(const bool update_notch, const ui32 notch_value, const bool need_page_35, ui16 "
      "&msel_len)";
  // Without a page to insert before, the split stays at the end of the data. With d 200, a split
  // at 150 and a 12-byte page 35h, "W" gets bytes 0 to 149, then the 12 bytes, then the last 50
  // from offset 162, 212 in all.
  ui32 e = d;
  for (ui32 at = mp_PageOffsetFirst("R", 0, true); at < d; at = mp_PageOffsetNext("R", at)) {
    const ui8 code = get_byte("R", at) & 0x3F;
    if (code == 0x00 || code > 0x35) {
      e = at;
      break;
    }
  }
  copybuf("RW", 0, e);
  ui32 f = 0;
  if (need_page_35) {
    const ui32 page35 = mp_PageOffsetFirst("R", d, true);
    f = mp_PageLength("R", page35);
    copybuffer("R", page35, "W", e, f);
  }
  if (d > e) copybuffer("R", e, "W", e + f, d - e);
  const ui32 length = d + f;
  // MODE SELECT(10) carries the list length in 16 bits.
  if (length > 0xFFFF) {
    fail("%s: MODE SELECT data exceeds maximum length", kName);
    logp_notime("   Maximum -> 0x%lx < 0x%lx <- Actual", 0xFFFFul, static_cast<unsigned long>(length));
    return false;
  }
  if (update_notch) {
    ui32 page0c = 0;
    // The search covers the combined length, as the header copied from "R" still counts only the
    // first reply.
    if (!findPage("W", 0x0C, mp_PageOffsetFirst("W", 0, true), length, page0c)) {
      fail("%s: Error locating page 0xc", kName);
      rptbuf("W", 0, length);
      return false;
    }
    put_long("W", page0c + 12, notch_value);
  }
  // The header must count the inserted page before mp_PrepareForSelect runs, or the walk that
  // clears the PS bits would stop short. The field leaves out its own two bytes: 212 is stored as
  // 210.
  put_int("W", 0, static_cast<ui16>(length < 2 ? 0 : length - 2));
  mp_PrepareForSelect("W", 0, true);
  msel_len = length;
  return true;
}

// Customer 156: where the default data per physical sector (page 03h bytes 12-13)
// differ from the drive's block length, page 03h bytes 11 and 13 are taken from its
// current values. The page is looked up in both replies.
bool fixBlockSize(ui32 length) {
  if (drReadCapacity(0, 0) != 0) return false;
  // The commands here overwrite "R" only; the finished list waits in "W".
  const ui32 blockLength = get_long("R", 4);
  ui32 selected = 0;
  if (!findPage("W", 0x03, mp_PageOffsetFirst("W", 0, true), length, selected)) return true;
  if (get_int("W", selected + 12) == blockLength) return true;
  ui32 current = 0;
  // This sense allows block descriptors, so the page may start at another offset than in "W";
  // mp_PageSearch takes the descriptor length into account.
  if (drModeSense10(0, 0, 0x03, kAllocation, 0) != 0 || !mp_PageSearch("R", 0x03, 0, true, &current)) {
    logp_notime("%s: MODE SENSE 10 of CURRENT page 0x03 failed", kSetDefault);
    return false;
  }
  put_byte("W", selected + 11, get_byte("R", current + 11));
  put_byte("W", selected + 13, get_byte("R", current + 13));
  return true;
}

}  // namespace

ui32 mp_ByteCount(const char* buffer, ui32 hdr_offset, bool ms10) {
  // The length field does not count itself: 0022h in a 10-byte header means 36 bytes, 17h in a
  // 6-byte one means 24.
  return ms10 ? get_int(buffer, hdr_offset) + 2u : get_byte(buffer, hdr_offset) + 1u;
}

ui32 mp_PageOffsetFirst(const char* buffer, ui32 hdr_offset, bool ms10) {
  // Block descriptors lie between header and pages: in the 10-byte form a descriptor length of 8
  // puts the first page at offset 16.
  return ms10 ? hdr_offset + 8 + get_int(buffer, hdr_offset + 6) : hdr_offset + 4 + get_byte(buffer, hdr_offset + 3);
}

ui32 mp_SPF(const char* buffer, ui32 page_offset) { return (get_byte(buffer, page_offset) >> 6) & 1; }

ui32 mp_PageLength(const char* buffer, ui32 page_offset) {
  // The stored length leaves out the page header, 4 bytes with SPF set and 2 without: a plain page
  // with length 0Ah takes 12 bytes.
  return mp_SPF(buffer, page_offset) != 0 ? get_int(buffer, page_offset + 2) + 4u
                                          : get_byte(buffer, page_offset + 1) + 2u;
}

ui32 mp_PageOffsetNext(const char* buffer, ui32 curr_page_offset) {
  return curr_page_offset + mp_PageLength(buffer, curr_page_offset);
}

bool mp_PageSearch(const char* buffer, ui8 page_code, ui32 hdr_offset, bool ms10, ui32* page_offset) {
  const ui32 end = hdr_offset + mp_ByteCount(buffer, hdr_offset, ms10);
  for (ui32 at = mp_PageOffsetFirst(buffer, hdr_offset, ms10); at < end; at = mp_PageOffsetNext(buffer, at)) {
    if ((get_byte(buffer, at) & 0x3F) != page_code) continue;
    // A caller that only asks whether the page is there can pass null.
    if (page_offset != nullptr) *page_offset = at;
    return true;
  }
  return false;
}

// A zero descriptor length means that pages start right after the header, at offset plus the
// returned size.
ui32 mp_HeaderCreate(const char* buffer, ui32 offset, bool ms10) {
  const ui32 size = ms10 ? 8 : 4;
  for (ui32 i = 0; i < size; ++i) put_byte(buffer, offset + i, 0);
  return size;
}

void mp_ClearPSBits(const char* buffer, ui32 hdr_offset, bool ms10) {
  const ui32 end = hdr_offset + mp_ByteCount(buffer, hdr_offset, ms10);
  for (ui32 at = mp_PageOffsetFirst(buffer, hdr_offset, ms10); at < end; at = mp_PageOffsetNext(buffer, at))
    put_byte(buffer, at, get_byte(buffer, at) & 0x7F);
}

void mp_PrepareForSelect(const char* buffer, ui32 hdr_offset, bool ms10) {
  // The PS bits go first because that walk is bounded by the length zeroed next. In the other
  // order the 10-byte form would end at byte 2, before the first page at 8, and no bit would be
  // cleared.
  mp_ClearPSBits(buffer, hdr_offset, ms10);
  if (ms10) {
    put_int(buffer, hdr_offset, 0);
    put_byte(buffer, hdr_offset + 3, 0);
  } else {
    put_byte(buffer, hdr_offset, 0);
    put_byte(buffer, hdr_offset + 2, 0);
  }
}

ui8 mp_get_mode_page_byte(ui8 modepage, ui32 bytelocation, ui8 pagecontrol, ui8 Subpage) {
  // A failed sense gives 0, the same as a byte that holds 0.
  if (!sensePage(modepage, pagecontrol, Subpage)) return 0;
  return get_byte("R", mp_PageOffsetFirst("R", 0, true) + bytelocation);
}

ui8 mp_get_mode_page_bit(ui8 modepage, ui32 bytelocation, ui8 bitlocation, ui8 pagecontrol, ui8 Subpage) {
  return (mp_get_mode_page_byte(modepage, bytelocation, pagecontrol, Subpage) >> bitlocation) & 1;
}

bool mp_set_mode_page_byte(ui8 modepage, ui32 bytelocation, ui8 bytevalue, ui8 Subpage) {
  if (selectChanged(modepage, bytelocation, Subpage, [&](ui8) { return bytevalue; })) return true;
  logp("Failed to set mode page %u byte %u.", unsigned{modepage}, bytelocation);
  return false;
}

bool mp_set_mode_page_bit(ui8 modepage, ui32 bytelocation, ui8 bitlocation, ui32 bool_bitvalue, ui8 Subpage) {
  // Bit 3 gives the mask 08h: setting it turns 41h into 49h, and clearing it turns 49h back into
  // 41h.
  const ui8 mask = static_cast<ui8>(1u << (bitlocation & 7));
  if (selectChanged(modepage, bytelocation, Subpage,
                    [&](ui8 old) { return static_cast<ui8>(bool_bitvalue != 0 ? old | mask : old & ~mask); }))
    return true;
  logp("Failed to set mode page %u byte %u bit %u.", unsigned{modepage}, bytelocation, unsigned{bitlocation});
  return false;
}

bool mp_fix19() { return mp_set_mode_page_byte(0x19, 3, 0, 0); }

bool mp_PagesSupported(ui8* mode_pages, ui32 capacity, ui8& mode_page_count, ui8 pc) {
  mode_page_count = 0;
  if (!sensePage(0x3F, pc, 0)) return false;
  const ui32 end = mp_ByteCount("R", 0, true);
  ui32 found = 0;
  // Counting goes on past the capacity without storing, so the message can give the drive's full
  // number. The surplus is reported, but the result is still true.
  for (ui32 at = mp_PageOffsetFirst("R", 0, true); at < end; at = mp_PageOffsetNext("R", at), ++found)
    if (found < capacity) mode_pages[found] = get_byte("R", at) & 0x3F;
  mode_page_count = static_cast<ui8>(found < capacity ? found : capacity);
  if (found > capacity) {
    fail("mp_PagesSupported: the drive reports %lu mode pages, room for %lu", static_cast<unsigned long>(found),
         static_cast<unsigned long>(capacity));
  }
  return true;
}

bool mp_mode_page_display(ui8 modepage, ui8 Subpage) {
  static constexpr const char* kNames[] = {"Current", "Changable", "Default"};
  bool ok = true;
  // The index serves both as page control and as name. A failed sense makes the result false, yet
  // the remaining kinds are still shown.
  for (ui8 pc = 0; pc < 3; ++pc) {
    if (Subpage != 0)
      logp_notime("\nMode page 0x%02X Subpage 0x%02X %s Values\n", unsigned{modepage}, unsigned{Subpage}, kNames[pc]);
    else
      logp_notime("\nMode page 0x%02X %s Values\n", unsigned{modepage}, kNames[pc]);
    if (!sensePage(modepage, pc, Subpage)) {
      ok = false;
      continue;
    }
    const ui32 first = mp_PageOffsetFirst("R", 0, true);
    const ui32 length = mp_PageLength("R", first);
    for (ui32 i = 0; i < length; ++i) logn(" %02X", unsigned{get_byte("R", first + i)});
  }
  return ok;
}

bool mp_set_mode_page_default(ui8 sp) {
  const cVpdC3 c3;
  const ui16 customer = c3.c3_CustomerId();
  bool update_notch = false;
  ui32 notch_value = 0;
  bool need_page_35 = false;
  // Both values are fetched before the default pages are sensed, since these commands use "R" too.
  if (!mp_GetNotch(customer, update_notch, notch_value) || !mp_GetPage35Flag(need_page_35)) {
    logp_notime("   -> %s", kSetDefault);
    return false;
  }
  if (c3.c3_BehaviorCode() > 7) {
    drUnlockDiagnostics();
    need_page_35 = false;
  }
  if (drModeSense10(1, 2, 0x3F, kAllocation, 0) != 0) {
    logp_notime("%s: MODE SENSE 10 of DEFAULT page 0x3f failed", kSetDefault);
    return false;
  }
  // The first reply's size is also the offset at which the second one starts in "R".
  const ui32 d = mp_ByteCount("R", 0, true);
  if (need_page_35) {
    // The second reply lands right after the first: a transfer starts at the DMA
    // pointer and leaves it where it was.
    dmaset("r", d);
    const bool sensed = drModeSense10NoReset(0, 2, 0x35, kAllocation, 0) == 0;
    // The pointer goes back to the start before the outcome is tested, so the failure path leaves
    // it reset as well.
    dmarst("r");
    if (!sensed) {
      logp_notime("%s: MODE SENSE 10 of DEFAULT page 0x35 failed", kSetDefault);
      return false;
    }
  }
  ui32 length = 0;
  if (!mp_BuildSelData(update_notch, notch_value, need_page_35, d, length)) {
    logp_notime("   -> %s", kSetDefault);
    return false;
  }
  if (customer == 156 && !fixBlockSize(length)) return false;
  if (drModeSelect10(1, sp, static_cast<ui16>(length)) != 0) {
    logp_notime("%s: MODE SELECT 10 of DEFAULT mode pages failed", kSetDefault);
    return false;
  }
  return true;
}

bool mp_ibm_set_default(ui8 sp) {
  logp("\nSet Default Mode Page Values:");
  // The codes are kept in a local array because each sense in the loop replaces the list in "R". A
  // page code has six bits, hence 64 places.
  ui8 pages[64] = {};
  ui8 count = 0;
  if (!mp_PagesSupported(pages, sizeof pages, count, 0)) return false;
  for (ui8 i = 0; i < count; ++i) {
    // Page 03h keeps its present values. The pages are selected one by one, so a failure leaves
    // the earlier ones already changed.
    if (pages[i] == 0x03) continue;
    if (!sensePage(pages[i], 2, 0)) return false;
    const ui32 n = mp_ByteCount("R", 0, true);
    copybuf("RW", 0, n);
    mp_PrepareForSelect("W", 0, true);
    dmarst("w");
    if (drModeSelect10(1, sp, static_cast<ui16>(n)) != 0) return false;
  }
  return true;
}

bool TurnOffHitachiLA(ui16 Customer) {
  // Other customers count as success and nothing is sent. For the rest, bit 0 of byte 16 in page
  // 38h is set and, as selectChanged selects with SP set, saved.
  if (!isCustomerHitachi(Customer, RAID_ONLY)) return true;
  if (mp_set_mode_page_bit(0x38, 16, 0, 1, 0)) return true;
  fail("TurnOffHitachiLA() : Unable to suspend LA Check");
  return false;
}
