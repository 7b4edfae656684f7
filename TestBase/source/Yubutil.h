// Head depopulation through the maker's remanufacturing diagnostic page 90h: switch
// one head off ("depop", which makes the drive report its enclosure degraded),
// switch every head on again, and watch the drive's remanufacturing until it ends.
// Every command goes through the PVN command functions on the calling thread's
// buffers.
//
// The remanufacturing polls repeat until the drive no longer reports one in
// progress, at most for the setting "/TestBase/RemanPollHours" (ConsoleConfig): at
// that limit they stop with an explicit error. A page that cannot be read is an
// explicit error, reads as no active heads and nothing depopped, and ends the polls.
#pragma once

#include "TestBase/source/tbtypes.h"

inline constexpr ui8 YUB_REMAN_PAGE_CODE = 0x90;
inline constexpr ui8 YUB_REMAN_PAGE_LEN = 0x0C;
inline constexpr ui8 YUB_START_REMAN_STATE = 1;
inline constexpr ui8 YUB_STOP_REMAN_OPS = 2;
inline constexpr ui8 YUB_TEST_SETUP = 3;
inline constexpr ui8 YUB_MAX_HEADS = 8;

// Depops the head (a head above 6 selects mask bit 7) and waits for the drive to
// finish; false when too few heads are active to try.
bool DepopHead(ui32 head);
// Reads page 90h: whether the remanufacturing is not in progress; with verbose the
// page's report for heads 0 to headCount - 1.
bool ReceiveDiagnosticResults(bool verbose, ui8 headCount);
// Asks the drive for the physical sector of LBA FFh (Translate Address page 40h).
ui16 SendDiagnosticTranslate();
// The heads page 90h does not report as depopped (among 0 to 7).
ui8 GetActiveHeadCount();
// Starts (or with false stops) the stored remanufacturing operation.
ui16 SendDiagnosticRemanufacturing(bool start);
// Whether READ(6) of LBA 0 ends with the medium format corrupted (3h/31h/xx).
bool IsDriveFormatCorrupt();
// Activates every head and waits for the drive to finish; true.
bool ActivateAllHeads();
// Polls page 90h every `delay` seconds (0: every second) while the remanufacturing
// is in progress; the last poll's answer.
bool MonitorReman(bool verbose, ui8 delay);
bool IsHeadDepopped(ui8 head);
