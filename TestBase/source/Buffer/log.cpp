/*
 * Builds log lines from a starting call, logp_notime(), and continuing calls, logn(), which is how
 * the dump puts many bytes on one line.
 */
#include "TestBase/source/Buffer/log.h"

#include <exception>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ui32 logBuffer(const CBufferAccess& ba, int indent, ui32 bytesPerLine) {
  ui32 written = 0;
  try {
    for (ui32 i = 0; i < ba.size(); ++i) {
      const ui8 b = ba.getUI8(i);
      // The zero test comes first because it guards the remainder from a division by zero.
      if (i == 0 || (bytesPerLine != 0 && i % bytesPerLine == 0)) {
        logIndent(indent);
        logn("%2.2x", b);
      } else {
        logn(" %2.2x", b);
      }
      ++written;
    }
  } catch (const std::exception&) {
    // The dump ends where it failed.
  }
  return written;
}

void logIndent(int count) {
  if (count == 0) {
    logp_notime("%s", "");
    return;
  }
  logp_notime(" ");
  // For a count of 8 the line starts with one blank, then come two threes and a single one.
  int rest = count - 1;
  for (; rest >= 3; rest -= 3) logn("   ");
  for (; rest > 0; --rest) logn(" ");
}

void testCodeTrace(const char* name) {
  if (name == nullptr)
    fail("Previous error detected in unspecified function");
  else
    logp_notime("   TEST CODE TRACE FUNCTION -> %s", name);
}
