// Test-log helpers of TestBase: the hex dump of an accessor, the indented new log
// line, and the trace line that shows the call path of a failure.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// Dumps every byte of `ba` into the test log: `bytesPerLine` bytes a line (all on
// one line for 0), two lower-case hex digits each, separated by a blank, each line
// indented by `indent` blanks. Answers the number of bytes written. A failure while
// dumping ends the dump quietly, except PVN's terminate exception, which passes so
// that the failure limit still ends the test.
ui32 logBuffer(const CBufferAccess& ba, int indent, ui32 bytesPerLine);

// Starts a new log line that begins with `count` blanks (one for a negative count).
void logIndent(int count);

// Called by a function that fails because a function it called failed: adds
// "   TEST CODE TRACE FUNCTION -> <name>" to the log, so the log shows the call path.
void testCodeTrace(const char* name);
