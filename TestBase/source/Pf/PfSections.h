// The reader's pieces: the line and hex readers and the section readers that the
// PFSections driver runs. Internal to the parameter-file reader; the tests and the
// fuzz targets drive them directly.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Pf/ParamFile_s.h"

namespace ParamFile_n {

inline constexpr int kMaxLineText = 1023;

struct PfLine_s {
  i32 lineNumber = 0;  // lines read so far: the current line's number
  i32 length = 0;      // characters in the current line
  char text[kMaxLineText + 1] = {};
  // Set while a key or password is read: the position lines show its text as '*'.
  bool secret = false;
  // The last read failed on a line too long (already reported), not at end of file.
  bool tooLong = false;
};

using SectionReader = bool (*)(std::FILE* file, PfLine_s& line, ParamFile_s& pf);

struct PfSection_s {
  const char* name;  // the line prefix
  SectionReader reader;
  bool optional;
};

// In the order the sections must appear, ended by a row whose reader is null.
extern const PfSection_s PFSections[];

// One line into `line`; false at end of file with nothing read (no message) or on
// a line of more than 1023 characters (reported).
bool readLine(std::FILE* file, PfLine_s& line);
// An empty line, white space only, or a comment ('*' first).
bool isSkipLine(const PfLine_s& line);
// Reads lines up to the first that is not a skip line.
bool nextDataLine(std::FILE* file, PfLine_s& line);
// The bytes of the current line appended at buffer[count], capacity bytes in all.
bool readHexLine(const PfLine_s& line, ui8* buffer, ui32 capacity, ui32& count);
// The bytes of the current line and the following ones up to the next skip line,
// which becomes the current line.
bool readHexBlock(std::FILE* file, PfLine_s& line, ui8* buffer, ui32 capacity, ui32& count);
// "+++ Error on line number =" and "+++ Line text =" of the current line.
void logPosition(const PfLine_s& line);

// The line begins with `name`.
inline bool startsWith(const PfLine_s& line, const char* name) {
  return std::strncmp(line.text, name, std::strlen(name)) == 0;
}

// A failed read at end of file gets `report`; one that failed on a long line was
// reported by readLine. Answers false.
template <typename Report>
bool atEnd(const PfLine_s& line, Report report) {
  if (!line.tooLong) report();
  return false;
}

// The first `count` bytes of the buffer, read-only.
inline CBufferAccessMem bytesOf(std::vector<ui8>& buffer, ui32 count) {
  return CBufferAccessMem(count, buffer.data(), ACCESS_READ_ONLY_e);
}

// Marks the line's text secret for the scope.
class SecretLines {
 public:
  explicit SecretLines(PfLine_s& line) : line_(line) { line_.secret = true; }
  ~SecretLines() { line_.secret = false; }
  SecretLines(const SecretLines&) = delete;
  SecretLines& operator=(const SecretLines&) = delete;

 private:
  PfLine_s& line_;
};

// The leading comment block: the generator's marker and the customer line.
bool readHeader(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readDefaultPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readChangeablePages(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readInquiry(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readLogPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readIBMChgDef(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readHPPassword(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readMaxCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readAltCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf);
bool readConstants(std::FILE* file, PfLine_s& line, ParamFile_s& pf);

}  // namespace ParamFile_n
