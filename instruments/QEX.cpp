/*
 * Builds trace request packets and copies one element of a saved trace file into a new buffer.
 * readTraceData gets the element's place from the lexicon, turns its logical offset into a file
 * position that allows for the gaps, and checks that the last piece lies within the file before it
 * allocates and reads. No state is kept between calls, but the caller's file position is moved.
 */
#include "instruments/QEX.h"

#include <sys/types.h>

#include <algorithm>
#include <limits>
#include <new>

#include "instruments/LittleEndian.h"

namespace {

constexpr std::uint64_t kGap = 80;      // bytes between two pieces of an element in the trace file
constexpr std::uint64_t kFileHead = 64;  // bytes before the first piece

// The file's size, or -1 when it cannot be found.
std::int64_t fileSize(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return -1;
  return ::ftello(file);
}

bool readAt(std::FILE* file, std::uint64_t offset, std::uint8_t* into, std::uint64_t bytes) {
  if (bytes == 0) return true;
  // A larger offset would not survive the cast to the signed off_t.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(into, 1, bytes, file) == bytes;
}

}  // namespace

void QEX::buildRetrieveTrace(std::span<std::uint8_t, kPacketSize> packet, std::uint32_t segmentSize,
                             std::uint32_t allocationSize, bool last, bool pdr, bool hs) {
  std::uint8_t* p = packet.data();
  le::put16(p + 0, 6);
  le::put16(p + 2, 6);
  le::put32(p + 4, 24);
  le::put16(p + 8, 2);
  le::put16(p + 10, 1);
  // With 0x03 already in the byte, Last and Pdr give 0x03 | 0x20 | 0x80 = 0xA3.
  p[12] = static_cast<std::uint8_t>((p[12] & 0x1F) | (last ? 0x20 : 0) | (hs ? 0x40 : 0) | (pdr ? 0x80 : 0));
  le::put32(p + 16, segmentSize);
  le::put32(p + 20, allocationSize);
}

std::string QEX::traceFileName(const std::string& identifier) { return "QEX_" + identifier + ".qex"; }

QEX::TraceData QEX::readTraceData(const QexLexicon& lexicon, std::uint32_t index, std::FILE* file) {
  TraceData result;
  if (lexicon.validity() != QEX_OK) {
    result.status = lexicon.validity();
    return result;
  }
  const std::optional<QexLexicon::Place> place = lexicon.place(index);
  const std::uint64_t s = lexicon.segmentSize();
  if (!place || s < kMinSegmentSize) return result;

  const std::uint64_t l = place->logicalOffset;
  const std::uint64_t position = l + (l / (s + 8)) * kGap + kFileHead;
  // Signed, since the result can be negative. For S = 4088 and L = 5000 the position is 5000 + 80
  // + 64 = 5144, 5144 & 4095 is 1048, and the first piece has 3032 bytes.
  const std::int64_t first = static_cast<std::int64_t>(s) - static_cast<std::int64_t>(position & (s + 7)) - 8;
  if (first < 0) return result;
  // At least 8, because S is at least 80; the division below relies on that.
  const std::uint64_t pieceSize = s - 72;

  // Where the last piece ends, before anything is allocated.
  const std::uint64_t total = std::uint64_t{place->length} + QexLexicon::kEntrySize;
  const std::uint64_t firstBytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(first), total);
  const std::uint64_t rest = total - firstBytes;
  // Rounded up, one gap before each further piece: 5000 bytes left in pieces of 4016 need 2.
  const std::uint64_t gaps = (rest + pieceSize - 1) / pieceSize;
  const std::uint64_t end = position + total + gaps * kGap;
  // Early returns from here on report QEX_UNREADABLE; those above keep the default
  // QEX_INVALID_IMAGE.
  result.status = QEX_UNREADABLE;
  const std::int64_t size = file != nullptr ? fileSize(file) : -1;
  if (size < 0 || end > static_cast<std::uint64_t>(size)) return result;
  if (std::uint64_t{place->length} + kTraceDataHeader + QexLexicon::kEntrySize > std::numeric_limits<std::uint32_t>::max())
    return result;

  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(kTraceDataHeader + total);
  } catch (const std::bad_alloc&) {
    return result;
  }
  const std::uint32_t header[] = {12, 100, 1, 16, 1, static_cast<std::uint32_t>(buffer.size()), 0};
  for (std::size_t i = 0; i < std::size(header); ++i) le::put32(&buffer[4 * i], header[i]);

  std::uint8_t* data = buffer.data() + kTraceDataHeader;
  if (!readAt(file, position, data, firstBytes)) return result;
  std::uint64_t done = firstBytes;
  std::uint64_t at = position + firstBytes;
  while (done < total) {
    at += kGap;
    const std::uint64_t piece = std::min(pieceSize, total - done);
    if (!readAt(file, at, data + done, piece)) return result;
    done += piece;
    at += piece;
  }
  // Set only after the last piece, so a failed read never hands out a partly filled buffer.
  result.status = QEX_OK;
  result.buffer = std::move(buffer);
  return result;
}
