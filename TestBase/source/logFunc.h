// Log formatting of the TestBase library: a hex dump with an offset column, a
// word-wrapped description, and the status and sense data of the last command.
#pragma once

#include "TestBase/source/tbtypes.h"

// The bytes 16 a line under a "+0 +1 ..." header, each line `indent` blanks in and
// led by its offset, as wide as the length needs (2, 4, 6 or 8 hex digits).
void logData(const ui8* data, ui32 length, short indent);

// The description word-wrapped to `width` columns, each line led by the prefix;
// with `hang`, lines after the first are indented under the text instead.
void logDesc(const char* description, const char* prefix, short width = 78, short hang = 0);

// "IE = ..., TE= ..., IO = ..." of the last command; after a CHECK CONDITION its
// sense data follow (logReqSenseData).
void logError();

// The sense buffer's sense data (additional sense length + 8 bytes, at most the
// buffer's size), dumped.
void logReqSenseData();
