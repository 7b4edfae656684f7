#include "TestBase/source/mp.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui16 kAllocation = 0xFFFF;

// MODE SENSE(10) of one page with DBD set into "R" from byte 0; true on success.
bool sensePage(ui8 page, ui8 pagecontrol, ui8 subpage) {
  dmarst("r");
  return drModeSense10(1, pagecontrol, page, kAllocation, subpage) == 0;
}

// The current page in "W" ready for MODE SELECT, `change` applied to its byte at
// `bytelocation`, selected with SP set.
template <class Change>
bool selectChanged(ui8 modepage, ui32 bytelocation, ui8 subpage, Change change) {
  if (!sensePage(modepage, 0, subpage)) return false;
  const ui32 n = mp_ByteCount("R", 0, true);
  copybuf("RW", 0, n);
  mp_PrepareForSelect("W", 0, true);
  const ui32 at = mp_PageOffsetFirst("W", 0, true) + bytelocation;
  put_byte("W", at, change(get_byte("R", at)));
  dmarst("w");
  return drModeSelect10(1, 1, static_cast<ui16>(n)) == 0;
}

}  // namespace

ui32 mp_ByteCount(const char* buffer, ui32 hdr_offset, bool ms10) {
  return ms10 ? get_int(buffer, hdr_offset) + 2u : get_byte(buffer, hdr_offset) + 1u;
}

ui32 mp_PageOffsetFirst(const char* buffer, ui32 hdr_offset, bool ms10) {
  return ms10 ? hdr_offset + 8 + get_int(buffer, hdr_offset + 6) : hdr_offset + 4 + get_byte(buffer, hdr_offset + 3);
}

ui32 mp_SPF(const char* buffer, ui32 page_offset) { return (get_byte(buffer, page_offset) >> 6) & 1; }

ui32 mp_PageLength(const char* buffer, ui32 page_offset) {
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
    if (page_offset != nullptr) *page_offset = at;
    return true;
  }
  return false;
}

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

bool mp_ibm_set_default(ui8 sp) {
  logp("\nSet Default Mode Page Values:");
  ui8 pages[64] = {};
  ui8 count = 0;
  if (!mp_PagesSupported(pages, sizeof pages, count, 0)) return false;
  for (ui8 i = 0; i < count; ++i) {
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
  if (!isCustomerHitachi(Customer, RAID_ONLY)) return true;
  if (mp_set_mode_page_bit(0x38, 16, 0, 1, 0)) return true;
  fail("TurnOffHitachiLA() : Unable to suspend LA Check");
  return false;
}
