// Fuzz target for the Qex trace image: any bytes are a script's buffer handed to
// TraceToC. Every ToC look-up, the drive identifier and GetToCTraceData's reads
// (over a generated saved trace file) run on the lexicon; a read that succeeds must
// give a buffer of length + 36 bytes with its header words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "instruments/LittleEndian.h"
#include "instruments/QEX.h"
#include "instruments/QexLexicon.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads of the trace file per input: each may read the file in many pieces.
constexpr std::uint32_t kReadsPerRun = 24;

// A saved trace file of 32 KiB: periods of 1024 bytes, each a 64-byte head, 944
// content bytes and a 16-byte tail, with a counting pattern as content.
const std::vector<std::uint8_t>& traceFile() {
  static const std::vector<std::uint8_t> file = [] {
    std::vector<std::uint8_t> bytes(32 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 10));
    return bytes;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QexLexicon lexicon(std::span<const std::uint8_t>(data, size));
  const std::uint32_t validity = lexicon.validity();
  check(validity == QEX_OK || validity == QEX_INVALID_IMAGE || validity == QEX_INVALID_TOC);
  check(lexicon.image().size() <= size);

  const std::uint32_t count = lexicon.entryCount();
  check(count == 0 || validity == QEX_OK);
  check(std::uint64_t{count} * QexLexicon::kEntrySize + QexLexicon::kToCOffset <= lexicon.image().size() || count == 0);
  for (std::uint32_t i = 0; i <= count; ++i) {
    const auto bytes = lexicon.entryBytes(i);
    check(bytes.has_value() == (i < count));
    const auto place = lexicon.place(i);
    check(!place || (i > 0 && i < count));
  }
  if (const auto identifier = lexicon.driveIdentifier()) {
    check(identifier->size() == 16);
    check(QEX::traceFileName(*identifier).size() == 24);
  }

  const std::vector<std::uint8_t>& trace = traceFile();
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(trace.data()), trace.size(), "rb");
  if (file == nullptr) return 0;
  for (std::uint32_t i = 0; i <= count && i < kReadsPerRun; ++i) {
    const QEX::TraceData read = QEX::readTraceData(lexicon, i, file);
    if (read.status != QEX_OK) {
      check(read.buffer.empty());
      continue;
    }
    const auto place = lexicon.place(i);
    check(place.has_value());
    check(read.buffer.size() == std::size_t{place->length} + 36);
    check(le::get32(read.buffer.data() + QEX::kTraceDataSizeOffset) == read.buffer.size());
    check(read.buffer.size() <= trace.size() + 36);
  }
  std::fclose(file);
  return 0;
}
