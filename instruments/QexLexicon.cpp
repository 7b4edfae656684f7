/*
 * Copies a trace image out of a caller's buffer and answers queries about its table of contents.
 * The constructor decides how much to copy and records a validity status once. Table lookups
 * depend on that status: entryCount gives 0 unless it is QEX_OK, and entryBytes, entry and place
 * take their bounds from that count.
 */
#include "instruments/QexLexicon.h"

#include <algorithm>

#include "instruments/LittleEndian.h"

namespace {

constexpr std::size_t kSizeField = 8;
constexpr std::size_t kValidityEnd = 48;  // the fields at 40, 42 and 44

// A byte of drive data as it may appear in a file name.
char nameCharacter(std::uint8_t byte) {
  const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                    byte == '-' || byte == '_';
  return keep ? static_cast<char>(byte) : '_';
}

}  // namespace

std::uint32_t QexLexicon::statusValue(std::span<const std::uint8_t, 12> bytes) {
  // Bit 7 of byte 8 and the high half of byte 9 are dropped: bytes 05 2F 01 00 give 0x10F05, not
  // 0x12F05.
  return (std::uint32_t{le::get16(&bytes[10])} << 16) | (std::uint32_t{bytes[9] & 0x0Fu} << 8) | (bytes[8] & 0x7Fu);
}

QexLexicon::QexLexicon(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kSizeField + 4) return;
  const std::uint32_t size = statusValue(buffer.first<12>());
  if (size == 0 || size > buffer.size()) return;
  image_.assign(buffer.begin(), buffer.begin() + size);
  // The copy is already made, so image() and segmentSize() still work on an image that fails from
  // here on. The size test must come first, as it keeps the field reads inside the copy.
  if (size < kValidityEnd || le::get16(&image_[40]) != 3 || le::get16(&image_[42]) != 1 ||
      le::get32(&image_[44]) != kImageSignature)
    return;
  // Requiring all of entry 0 lets later methods read the ToC length at offset 4 once validity_ is
  // QEX_OK.
  const bool tocValid = size >= kToCOffset + kEntrySize && le::get16(&image_[kToCOffset]) == 16 &&
                        le::get16(&image_[kToCOffset + 2]) == 1;
  validity_ = tocValid ? QEX_OK : QEX_INVALID_TOC;
}

std::uint32_t QexLexicon::segmentSize() const { return image_.size() >= 8 ? le::get32(&image_[4]) : 0; }

std::uint32_t QexLexicon::entryCount() const {
  if (validity_ != QEX_OK) return 0;
  // A ToC length of 24 in an 80-byte image gives min(3, 2) = 2 entries.
  const std::uint64_t byLength = le::get32(&image_[kToCOffset + 4]) / kEntrySize;
  const std::uint64_t byImage = (image_.size() - kToCOffset) / kEntrySize;
  return static_cast<std::uint32_t>(std::min(byLength, byImage));
}

std::optional<std::array<std::uint8_t, QexLexicon::kEntrySize>> QexLexicon::entryBytes(std::uint32_t index) const {
  if (index >= entryCount()) return std::nullopt;
  std::array<std::uint8_t, kEntrySize> bytes{};
  const auto first = image_.begin() + static_cast<std::ptrdiff_t>(kToCOffset + std::size_t{index} * kEntrySize);
  std::copy(first, first + kEntrySize, bytes.begin());
  return bytes;
}

std::optional<QexLexicon::Entry> QexLexicon::entry(std::uint32_t index) const {
  const auto bytes = entryBytes(index);
  if (!bytes) return std::nullopt;
  return Entry{le::get16(&(*bytes)[0]), le::get16(&(*bytes)[2]), le::get32(&(*bytes)[4])};
}

std::optional<QexLexicon::Place> QexLexicon::place(std::uint32_t index) const {
  if (index == 0) return std::nullopt;
  const std::optional<Entry> wanted = entry(index);
  if (!wanted) return std::nullopt;
  Place place;
  // With lengths 100 and 50 in entries 1 and 2, entry 3 is placed at 108 + 58 = 166, unless its id
  // occurs earlier.
  for (std::uint32_t k = 1; k <= index; ++k) {
    const Entry e = *entry(k);
    if (e.id == wanted->id) {
      place.length = e.length;
      return place;
    }
    place.logicalOffset += std::uint64_t{e.length} + kEntrySize;
  }
  return std::nullopt;  // not reached: entry `index` itself has the id
}

std::optional<std::string> QexLexicon::driveIdentifier() const {
  if (validity_ != QEX_OK) return std::nullopt;
  const std::uint64_t base = kToCOffset + 128 + 8 * std::uint64_t{le::get32(&image_[kToCOffset + 4])};
  // The second group ends at base + 40; a ToC length of 24 gives base 384, so 424 bytes are
  // needed.
  if (base + 40 > image_.size()) return std::nullopt;
  std::string identifier;
  for (const std::uint64_t from : {base + 4, base + 32})
    for (std::uint64_t i = 0; i < 8; ++i) identifier += nameCharacter(image_[from + i]);
  return identifier;
}
