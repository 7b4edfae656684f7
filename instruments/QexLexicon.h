// A retrieved Qex trace image and its table of contents (ToC), as TraceToC takes it
// from a script's buffer. The lexicon keeps its own copy of the image, so the
// script may free or reuse its buffer afterwards, and every offset taken from the
// image or its ToC is checked against the copy.
//
// Image layout (little-endian): segment data size S at 4; the image size at 8..11
// in the form of a status value; 3, 1 and the signature 0x7C1D596C at 40, 42 and 44;
// the ToC from 64: entry 0 {16, 1, ToC length in bytes}, then 8-byte entries
// {element id, version, element length}. The ToC length counts entry 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Status values of the trace operations.
enum QexStatus : std::uint32_t {
  QEX_OK = 0,
  QEX_INVALID_IMAGE = 7,  // not a valid trace image, or an offset outside it
  QEX_NO_TRACE = 9,
  QEX_INVALID_TOC = 10,
  QEX_UNREADABLE = 11,  // the trace file cannot be read, or memory ran out
};

class QexLexicon {
 public:
  static constexpr std::uint32_t kImageSignature = 0x7C1D596C;
  static constexpr std::size_t kToCOffset = 64;
  static constexpr std::size_t kEntrySize = 8;

  struct Entry {
    std::uint16_t id = 0;
    std::uint16_t version = 0;
    std::uint32_t length = 0;
  };

  // Where GetToCTraceData finds an element: its offset in the joined trace content
  // (the lengths and headers of the elements before it) and its length.
  struct Place {
    std::uint64_t logicalOffset = 0;
    std::uint32_t length = 0;
  };

  // Copies the image out of the buffer: as many bytes as the size at 8..11 gives.
  // An image larger than the buffer (or a buffer too short to hold the size) is
  // kept empty and so invalid.
  explicit QexLexicon(std::span<const std::uint8_t> buffer);

  // The image's size from bytes 8..11: (word at 10) x 2^16 + (byte 9 bits 0-3) x 2^8
  // + (byte 8 bits 0-6); the status value of a status block has the same form.
  static std::uint32_t statusValue(std::span<const std::uint8_t, 12> bytes);

  // QEX_OK, QEX_INVALID_IMAGE (size not positive, larger than the buffer, or the
  // fields at 40..47 wrong) or QEX_INVALID_TOC (entry 0 does not start 16, 1).
  std::uint32_t validity() const { return validity_; }
  std::span<const std::uint8_t> image() const { return image_; }
  std::uint32_t segmentSize() const;

  // ToC entries that lie within both the ToC length and the image.
  std::uint32_t entryCount() const;
  // The 8 bytes of ToC entry `index`; none when the entry lies outside.
  std::optional<std::array<std::uint8_t, kEntrySize>> entryBytes(std::uint32_t index) const;
  std::optional<Entry> entry(std::uint32_t index) const;
  // The element of ToC entry `index` (1 and up): the first entry from 1 on with the
  // same id, and the sum of (length + 8) of the entries before it. None for entry 0
  // or an index past the last entry.
  std::optional<Place> place(std::uint32_t index) const;
  // The drive's 16 identifier characters: 8 at ToC offset 128 + 8W + 4 and 8 at
  // 128 + 8W + 32, W being the word at ToC offset 4; none when they lie outside the
  // image. Bytes other than letters, digits, '-' and '_' read as '_'.
  std::optional<std::string> driveIdentifier() const;

 private:
  std::vector<std::uint8_t> image_;
  std::uint32_t validity_ = QEX_INVALID_IMAGE;
};
