// Mode parameter data worked on in the PVN buffers ("R", "W", "S") by offset, and
// single bytes and bits of the drive's mode pages changed through MODE SENSE(10)
// and MODE SELECT(10). Values are big-endian; hdr_offset is where the mode
// parameter header lies, ms10 selects its 8-byte form (else the 4-byte one).
#pragma once

#include "TestBase/source/tbtypes.h"

// ---- offsets (no command is sent; the buffer's contents are trusted) ----------
// The bytes of the mode data: its length field + 2 (ms10) or + 1.
ui32 mp_ByteCount(const char* buffer, ui32 hdr_offset, bool ms10);
ui32 mp_PageOffsetFirst(const char* buffer, ui32 hdr_offset, bool ms10);
ui32 mp_SPF(const char* buffer, ui32 page_offset);
// The page's bytes with its header (2 bytes, 4 with SPF).
ui32 mp_PageLength(const char* buffer, ui32 page_offset);
ui32 mp_PageOffsetNext(const char* buffer, ui32 curr_page_offset);
// The first page of the code; its offset stored when `page_offset` is given.
bool mp_PageSearch(const char* buffer, ui8 page_code, ui32 hdr_offset, bool ms10, ui32* page_offset);
// A zero header at `offset`; answers its size.
ui32 mp_HeaderCreate(const char* buffer, ui32 offset, bool ms10);
void mp_ClearPSBits(const char* buffer, ui32 hdr_offset, bool ms10);
// PS bits cleared, then the fields MODE SELECT wants zero: the mode data length and
// the device-specific parameter.
void mp_PrepareForSelect(const char* buffer, ui32 hdr_offset, bool ms10);

// ---- one page on the drive (MODE SENSE(10) with DBD, into "R" from byte 0) -------
ui8 mp_get_mode_page_byte(ui8 modepage, ui32 bytelocation, ui8 pagecontrol, ui8 Subpage = 0);
ui8 mp_get_mode_page_bit(ui8 modepage, ui32 bytelocation, ui8 bitlocation, ui8 pagecontrol, ui8 Subpage = 0);
// The current page with one byte or bit changed, selected and saved (SP set).
bool mp_set_mode_page_byte(ui8 modepage, ui32 bytelocation, ui8 bytevalue, ui8 Subpage = 0);
bool mp_set_mode_page_bit(ui8 modepage, ui32 bytelocation, ui8 bitlocation, ui32 bool_bitvalue, ui8 Subpage = 0);
bool mp_fix19();
// The page codes of every page the drive reports for the page control, at most
// `capacity` of them; more is an explicit error, with the count at what was stored.
bool mp_PagesSupported(ui8* mode_pages, ui32 capacity, ui8& mode_page_count, ui8 pc);
// The page's current, changeable and default bytes in the test log.
bool mp_mode_page_display(ui8 modepage, ui8 Subpage = 0);

// ---- defaults ------------------------------------------------------------------
// The default values of every page selected with the given SP in one MODE SELECT,
// with the drive's vendor page 35h added where it wants it, the current notch
// ending boundary kept for the customers that need it, and the physical sector
// size of page 03h kept current for the one customer that needs that.
bool mp_set_mode_page_default(ui8 sp);
// Every supported page but 03h selected with its default values and the given SP;
// the first failed command ends it with false.
bool mp_ibm_set_default(ui8 sp);
// For a Hitachi RAID customer, LA of page 38h set and saved; true for the others,
// which are sent nothing.
bool TurnOffHitachiLA(ui16 Customer);
