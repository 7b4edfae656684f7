// SMART on the maker's drives: the SMART data-size definitions and data frames, the
// clear of the SMART data, exception reporting switched on and off through the
// informational exceptions control page (1Ch), and single values of the SMART
// threshold data. Platform drives (page C3h) are reached through the factory SMART
// command (drSmartCommand), whose replies land in "R" from byte 24; older drives
// through the vendor CDBs C7h and E6h. Failures are explicit errors.
#pragma once

#include "TestBase/source/tbtypes.h"

// The offsets of the nine SMART data size definitions (sub-command 0Fh).
inline constexpr ui8 SMART_DSD_FRAME_SIZE = 0;
inline constexpr ui8 SMART_DSD_AVAILABLE_FRAMES = 4;
inline constexpr ui8 SMART_DSD_MAX_STORAGE_FOR_FRAMES = 8;
inline constexpr ui8 SMART_DSD_EVENT_LOG_SIZE = 12;
inline constexpr ui8 SMART_DSD_AVAILABLE_EVENT_LOGS = 16;
inline constexpr ui8 SMART_DSD_MAX_STORAGE_FOR_EVENT_LOGS = 20;
inline constexpr ui8 SMART_DSD_PES_DATA_SIZE = 24;
inline constexpr ui8 SMART_DSD_AVAILABLE_PES_DATA = 28;
inline constexpr ui8 SMART_DSD_MAX_STORAGE_FOR_PES_DATA = 32;

// The bytes of the threshold data (sub-commands 04h and 07h); location L is "R"
// (and "W") offset L + 24 on a platform drive, L on an older one, where the vendor
// CDB moves the data from byte 0.
inline constexpr ui32 kSmartThresholdBytes = 228;

// The size definition at offset n; 1024 on a drive that is not a platform drive
// (nothing sent); 0 when the request fails.
ui32 GetSmartSizes(ui8 n);
// Reads `frames` SMART frames (an odd count rounded up to even) from frame `start`
// into "R" from byte 24. A request larger than the buffer holds is cut to the frames
// that fit, after the explicit error; 255 when not one fits (nothing sent). Else the
// status of the read.
ui16 getSmartDataFrame(ui32 start, ui16 frames);
// Clears the SMART data (and so a predicted failure): 0 when every clear command
// succeeded, else the status of the first that failed (1 on an older drive).
ui16 clearSmart();
// With `flag`, sets DEXCPT in the current page 1Ch (MODE SENSE (6) and MODE
// SELECT (6)); without, only says so.
void disable_smart(bool flag);
// DEXCPT 0 and MRIE 4 in page 1Ch, the drive formatted once when DEXCPT does not
// clear; false after the explicit error, with the page shown.
bool EnableSmart();

// One value of the threshold data written and read back; false after the explicit
// error (a read-back that differs shows the threshold data).
bool SetThresholdData(ui16 location, ui8 value);
bool SetThresholdData(ui16 location, ui16 value);
bool SetThresholdData(ui16 location, ui32 value);
// One value of the threshold data (big-endian, as the PVN buffers hold values);
// false, `value` unchanged, when the read fails.
bool GetThresholdData(ui16 location, ui8& value);
bool GetThresholdData(ui16 location, ui16& value);
bool GetThresholdData(ui16 location, ui32& value);
