/*
 * Writes hex dumps, wrapped descriptions and the state of the last command to the test log.
 * logData and logDesc work on their arguments alone, while logError reads the harness's status
 * values and goes on to logReqSenseData when TE is 2.
 */
#include "TestBase/source/logFunc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void logData(const ui8* data, ui32 length, short indent) {
  // The digits follow the length, not the last offset: 256 bytes take four digits although the
  // last line starts at 00f0. headerIndent is digits plus colon plus one blank, which puts "+0"
  // above the first byte.
  const char* format = "%8.8x:";
  int headerIndent = 10;
  if (length < 256) {
    format = "%2.2x:";
    headerIndent = 4;
  } else if (length <= 0xFFFF) {
    format = "%4.4x:";
    headerIndent = 6;
  } else if (length <= 0xFFFFFF) {
    format = "%6.6x:";
    headerIndent = 8;
  }
  logIndent(indent + headerIndent);
  logn("+0 +1 +2 +3 +4 +5 +6 +7  +8 +9 +A +B +C +D +E +F");
  // Null data leaves just the header line in the log.
  if (data == nullptr) return;
  for (ui32 line = 0; line < length; line += 16) {
    logIndent(indent);
    std::string text;
    char piece[16];
    std::snprintf(piece, sizeof piece, format, line);
    text += piece;
    for (ui32 i = line; i < length && i < line + 16; ++i) {
      // The extra blank after eight bytes matches the double blank in the header.
      if (i == line + 8) text += ' ';
      std::snprintf(piece, sizeof piece, " %2.2x", data[i]);
      text += piece;
    }
    logn("%s", text.c_str());
  }
}

void logDesc(const char* description, const char* prefix, short width, short hang) {
  if (description == nullptr) {
    fail("Received NULL description");
    return;
  }
  const int prefixLength = prefix != nullptr ? static_cast<int>(std::strlen(prefix)) : 0;
  // The loop below needs a text width of at least 1; with 0 it would cut empty pieces and never
  // advance.
  if (prefixLength >= width) {
    fail("Number of prefix characters exceed output width");
    logp_notime("+++ Width=%d, Number of prefix characters=%d", width, prefixLength);
    testCodeTrace("logDescSetup()");
    return;
  }
  const std::size_t textWidth = static_cast<std::size_t>(width - prefixLength);
  const std::string text(description);
  std::size_t at = 0;
  bool first = true;
  for (;;) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return;
    // The first word, broken at the text width when longer.
    const std::size_t wordEnd = std::min(text.find(' ', at), text.size());
    // A longer word is cut and its rest opens the next line: at width 10, a word of 25 characters
    // is split into 10, 10 and 5.
    std::size_t column = std::min(wordEnd - at, textWidth);
    std::string line = text.substr(at, column);
    at += column;
    // Further words while they fit.
    for (;;) {
      const std::size_t next = text.find_first_not_of(' ', at);
      if (next == std::string::npos) break;
      const std::size_t length = std::min(text.find(' ', next), text.size()) - next;
      // A joined line stays below textWidth: at 20, a line of 12 takes a word of 6 (19 with the
      // blank) but not one of 7 (20).
      if (length + column + 1 >= textWidth) break;
      line += ' ';
      line += text.substr(next, length);
      column += length + 1;
      at = next + length;
    }
    // hang acts as a switch; the indent comes from the prefix length, not from its value.
    if (!first && hang != 0) {
      logIndent(prefixLength);
      logn("%s", line.c_str());
    } else {
      logp_notime("%s%s", prefixLength > 0 ? prefix : "", line.c_str());
    }
    first = false;
  }
}

void logError() {
  const ui32 te = get_f_status("TE");
  logp("IE = 0x%x, TE= 0x%x, IO = 0x%x", get_f_status("IE"), te, get_f_status("IO"));
  if (te == 2) logReqSenseData();
}

void logReqSenseData() {
  // A byte 7 of 0x0a gives 18 bytes, cut to sen_bufsz when that is smaller.
  const ui32 length = std::min<ui32>(get_byte("S", 7) + 8u, get_g_info("sen_bufsz"));
  rptbuf("S", 0, length);
}
