// The line and hex readers of the parameter-file reader.
#include <cctype>
#include <string>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"

// Turns the file into lines and lines into bytes for the section readers. readLine refills the
// caller's PfLine_s, nextDataLine repeats it past blank and '*' lines, and readHexBlock runs
// readHexLine over line after line until such a skip line. When readLine returns false,
// line.tooLong tells a long line, already reported, from the end of the file.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isBlank(char c) { return c != '\0' && std::isspace(static_cast<unsigned char>(c)) != 0; }
ui8 hexValue(char c) {
  return static_cast<ui8>(std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                                                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

}  // namespace

bool readLine(std::FILE* file, PfLine_s& line) {
  ++line.lineNumber;
  line.length = 0;
  line.text[0] = '\0';
  line.tooLong = false;
  bool any = false;
  for (int c; (c = std::getc(file)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    // The check comes before the store, so length never passes kMaxLineText and text needs one
    // more char for the terminator.
    if (line.length == kMaxLineText) {
      line.tooLong = true;
      fail("Line #%d too long", line.lineNumber);
      return false;
    }
    line.text[line.length++] = static_cast<char>(c);
    line.text[line.length] = '\0';
  }
  // True for an empty line, whose '\n' was read, and for a last line without '\n'; false here
  // means the file ended before any character.
  return any;
}

bool isSkipLine(const PfLine_s& line) {
  if (line.text[0] == '*') return true;
  for (const char* p = line.text; *p != '\0'; ++p)
    if (!isBlank(*p)) return false;
  return true;
}

bool nextDataLine(std::FILE* file, PfLine_s& line) {
  do {
    if (!readLine(file, line)) return false;
  } while (isSkipLine(line));
  return true;
}

void logPosition(const PfLine_s& line) {
  logp_notime("+++ Error on line number =%d", line.lineNumber);
  if (line.secret) {
    const std::string masked(std::char_traits<char>::length(line.text), '*');
    logp_notime("+++ Line text            =\"%s\"", masked.c_str());
  } else {
    logp_notime("+++ Line text            =\"%s\"", line.text);
  }
}

// Appends at count instead of starting at 0, which lets readHexBlock join lines; the caller sets
// count to 0 first.
bool readHexLine(const PfLine_s& line, ui8* buffer, ui32 capacity, ui32& count) {
  const char* p = line.text;
  // At each place a byte may begin, anything but a hex digit ends the line's data.
  while (isHex(p[0])) {
    if (p[1] == '\0') {
      fail("End of line encountered reading hex byte");
      logPosition(line);
      return false;
    }
    if (!isHex(p[1])) {
      fail("Non-hexadecimal digit follows hex digit");
      logp_notime("+++ Expect format XX XX ...");
      logp_notime("+++ (where X is a hexadecimal digit)");
      logPosition(line);
      return false;
    }
    if (count >= capacity) {
      fail("Memory buffer size exceeded");
      logp_notime("+++ Error while reading hex bytes");
      logPosition(line);
      return false;
    }
    buffer[count++] = static_cast<ui8>(hexValue(p[0]) << 4 | hexValue(p[1]));
    p += 2;
    if (*p == '\0') break;
    if (!isBlank(*p)) {
      fail("Expect space to follow hex byte");
      logPosition(line);
      return false;
    }
    ++p;
    // One or two blanks may part the bytes: "3C  0A" gives 60 and 10, while a third blank would
    // end the data.
    if (isBlank(*p)) ++p;
  }
  return true;
}

bool readHexBlock(std::FILE* file, PfLine_s& line, ui8* buffer, ui32 capacity, ui32& count) {
  for (;;) {
    if (!readHexLine(line, buffer, capacity, count)) return false;
    // The skip line is required: a block that runs to the end of the file fails.
    if (!readLine(file, line)) {
      if (!line.tooLong) fail("Unexpected end of file reading multiline hex data");
      return false;
    }
    if (isSkipLine(line)) return true;
  }
}

}  // namespace ParamFile_n
