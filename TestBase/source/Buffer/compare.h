// Compares two accessors and reports a difference in the test log.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// True when sizes and bytes are equal. Otherwise one failure report: for sizes,
// both sizes; for contents, a dump of each whole buffer (16 bytes a line,
// indented 8).
bool compareBuffer(const CBufferAccess& ba1, const CBufferAccess& ba2);
