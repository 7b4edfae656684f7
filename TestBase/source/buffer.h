// Copies a range of one PVN buffer ("R", "W" or "S") into another, through the
// fill buffer in pieces of at most 128 bytes; the destination stays the fill
// buffer. A missing buffer name, or the same buffer twice, is reported and
// nothing is copied; a range outside a buffer is reported by PVN and ends the copy.
#pragma once

#include "TestBase/source/tbtypes.h"

void copybuffer(const char* src, ui32 src_off, const char* dest, ui32 dest_off, ui32 length);
