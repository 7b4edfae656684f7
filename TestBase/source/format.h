// Drive preparation: FORMAT UNIT with or without the primary and grown defect
// lists and certification, its progress polled with TEST UNIT READY; the logical
// block size set through a MODE SELECT of the block descriptor and checked with
// READ CAPACITY. Every command goes to the current drive through PVN; every
// failure is a PVN `fail` report. All return true on success.
#pragma once

#include "TestBase/source/modepage/CMPMetaStore.h"
#include "TestBase/source/tbtypes.h"

// A FORMAT UNIT that discards the grown defect list (CMPLST); `plist` keeps the
// primary list, `cert` certifies. The progress poll ends with a failure after the
// setting "/TestBase/FormatPollHours" of platform time.
bool formatDrive(bool plist, bool cert);
bool formatDrive(bool plist);
// The same, keeping the grown defect list.
bool formatWithG(bool plist, bool cert);
// setBlockSize, the format, then verifyBlockSize; the first failure ends it.
bool formatDrive(bool plist, bool cert, ui32 block_size);
bool formatDrive(bool plist, ui32 block_size);

// The logical block size in the block descriptor (applied by the next format); a
// size wider than the descriptor's 24-bit field is refused, nothing sent.
bool setBlockSize(ui32 block_size);
// READ CAPACITY reports this block length.
bool verifyBlockSize(ui32 block_size);
// Formats to the default bytes per physical sector of mode page 03h when forced or
// when the current value differs; false when a value could not be read or the
// format failed.
bool formatToDefaultBlockSize(bool force, const CMPMetaStore& meta);

// The percent complete of a format's sense-key-specific progress (65536ths), in
// steps of 10: 0 to 90.
ui32 formatPercent(ui16 progress);
