// The Qex trace work behind the "QEX" plug-in: RetrieveTrace request packets,
// status values, the elements of a saved trace file located through a trace's
// table of contents, trace file names, and the extraction of the drive's serial-port
// dumps ("SPT dumps") from a raw trace segment file.
//
// Everything here reads what a drive wrote: every length, count and offset is
// checked against the bytes that are really there, and every walk ends on any input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "instruments/QexLexicon.h"

// Where the SPT dump files go; the plug-in writes them to the working folder, tests
// and the fuzzer keep them.
class SptDumpSink {
 public:
  enum class Outcome { kWritten, kNotOpened, kWriteFailed };
  virtual ~SptDumpSink() = default;
  // Writes the dump file `name` with these bytes. kNotOpened stops the extraction
  // from making further files (it goes on without them).
  virtual Outcome write(const std::string& name, std::span<const std::uint8_t> bytes) = 0;
};

// The outcome of an extraction: the dump files written, or the first failure's text
// (the dumps written before it remain), and the notes on what was found.
struct SptExtraction {
  bool ok = false;
  int dumpCount = 0;
  std::string failure;
  std::string notes;
};

class QEX {
 public:
  static constexpr std::size_t kPacketSize = 24;
  static constexpr std::uint32_t kAllTraceAllocation = 0x500000;
  // The status value reads bytes 8 to 11 of a status block.
  static constexpr std::size_t kStatusBlockSize = 12;
  // The trace data buffer: a header of seven 32-bit words, then the element (its
  // 8-byte header and its bytes).
  static constexpr std::size_t kTraceDataHeader = 28;
  static constexpr std::size_t kTraceDataSizeOffset = 20;
  // A segment size below this leaves no room for the pieces between the gaps.
  static constexpr std::uint32_t kMinSegmentSize = 80;

  // Fills a RetrieveTrace packet: the fixed words, the flags byte (bits 0-4 kept,
  // bit 5 Last, bit 6 HS, bit 7 Pdr), the segment and allocation sizes.
  static void buildRetrieveTrace(std::span<std::uint8_t, kPacketSize> packet, std::uint32_t segmentSize,
                                 std::uint32_t allocationSize, bool last, bool pdr, bool hs);

  // The trace file name of a drive: "QEX_" + its 16 identifier characters + ".qex".
  static std::string traceFileName(const std::string& identifier);

  struct TraceData {
    std::uint32_t status = QEX_INVALID_IMAGE;
    std::vector<std::uint8_t> buffer;  // filled only with QEX_OK
  };
  // The element of ToC entry `index` read from a saved trace file, in a new buffer
  // of length + 36 bytes: the header {12, 100, 1, 16, 1, length + 36, 0}, then the
  // element. The file is read at P = L + (L / (S + 8)) x 80 + 64 in pieces: first
  // S - (P & (S + 7)) - 8 bytes, then pieces of at most S - 72, each followed by a
  // gap of 80 bytes. QEX_INVALID_IMAGE for an invalid trace, an index without an
  // element, S below 80 or a first piece that would be negative; QEX_UNREADABLE
  // when the file does not hold all pieces (found before anything is allocated) or
  // memory runs out.
  static TraceData readTraceData(const QexLexicon& lexicon, std::uint32_t index, std::FILE* file);

  // Joins the segments of the raw trace file, reads the drive and firmware
  // information and the trigger capture frames, and writes one SPT dump file per
  // dump, named traceName followed by its number from 0.
  static SptExtraction extractPortDumps(std::FILE* segments, const std::string& traceName, SptDumpSink& sink);
};
