// MODE SENSE and MODE SELECT between the drive under test and the mode-data model.
// A reply lands in the PVN read buffer "R" and is parsed; a parameter list is
// assembled in the write buffer "W" and sent. Both CDB sizes are supported. An
// argument outside its enumeration is reported and nothing is sent.
#pragma once

#include "TestBase/source/modepage/ModeData.h"

enum ModePageControl_e : int { PC_CURRENT_e = 0, PC_CHANGEABLE_e = 1, PC_DEFAULT_e = 2, PC_SAVED_e = 3 };
enum DBD_e : int { DBD_NO_e = 0, DBD_YES_e = 1, DBD_INVALID_e = 2 };
enum SP_e : int { SAVE_PAGES_NO_e = 0, SAVE_PAGES_YES_e = 1, SAVE_PAGES_INVALID_e = 2 };

// Display texts; "INVALID <enumeration>" for a value without one.
const char* enumToText(ModeCDBLength_e cdb_len);
const char* enumToText(ModePageControl_e pc);
const char* enumToText(DBD_e dbd);
const char* enumToText(SP_e sp);

// CDB field values; an invalid value is reported and gives 0.
ui8 enumToUI8(DBD_e dbd);
ui8 enumToUI8(SP_e sp);
ui8 GetPCValueFromEnum(ModePageControl_e pc);
// 255 or 65535: the largest allocation length of the CDB.
ui32 maxXferLen(ModeCDBLength_e cdb_len);
// 6 or 10: the CDB's length in bytes.
ui16 enumToUI16(ModeCDBLength_e cdb_len);

// The reply lands at the start of "R"; `received` is the number of bytes the drive
// returned, whatever the outcome.
bool IssueModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                    ui32 alloc_len, ui32& received);
// The parameter list must already be in "W" from byte 0. PF is always 1. A list
// longer than the CDB's length field carries is refused unsent.
bool IssueModeSelect(ModeCDBLength_e cdb_len, SP_e sp, ui32 parm_list_len);

bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, ModeData_s& md);
// Exactly one page must come back.
bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, CModePage& page);
bool dmarstDoModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                       ui32 alloc_len, CModePages& pages);
bool verifySinglePageAndCopy(const CModePages& pages, CModePage& page);

// Selects the mode data with the CDB of its header. The list is assembled in a
// window of "W" of min(65535, buffer size) bytes; one that does not fit is refused
// unsent.
bool dmarstDoModeSelect(SP_e sp, const ModeData_s& md);
// One page, or a set of pages, behind an all-zero header (no block descriptor).
bool dmarstDoModeSelect(ModeCDBLength_e cdb_len, SP_e sp, const CModePage& page);
bool dmarstDoModeSelect(ModeCDBLength_e cdb_len, SP_e sp, const CModePages& pages);

// Writes the MODE SELECT parameter list of the mode data from byte 0 of `ba`: the
// header with its length, medium type and device-specific bytes zeroed, the block
// descriptor, the pages with PS clear. The number of bytes written; 0 on failure.
ui32 PutModeSelectData(const CBufferAccess& ba, const ModeData_s& md);

// The test log prints of mode data.
void logModePage(const CModePage& page, int indent, ui32 bytesPerLine);
void logModePages(const CModePages& pages, int indent);
void logModeData(const ModeData_s& md, int indent, int extra);
