/*
 * Turns a buffer size, a line length and a group size into the positions, texts and caret moves of
 * a hex dump. Line length and displayed size are derived on demand; lines per block are stored and
 * recomputed when the buffer or the line length changes. No cursor is kept here: the moving
 * methods take a HexCursor and return the changed copy, so a cursor held outside has to go through
 * regrouped or relined after such a change. caretColumn and hit are inverse calculations and must
 * change together.
 */
#include "console/core/HexLayout.h"

#include <algorithm>
#include <cstdio>

#include "engine/NumberParsing.h"

// The text column is set in the initializer list because setBuffer already divides by the line
// length it selects.
HexLayout::HexLayout(std::uint32_t byteSize, std::uint32_t blockSize, int groupSize, bool textColumn)
    : textColumn_(textColumn) {
  setGroupSize(groupSize);
  setBuffer(byteSize, blockSize);
}

void HexLayout::setBuffer(std::uint32_t byteSize, std::uint32_t blockSize) {
  byteSize_ = byteSize;
  blockSize_ = blockSize;
  recomputeLinesPerBlock(false);
}

// Lines per block stay valid, since the group size affects the displayed size but not the line
// length.
void HexLayout::setGroupSize(int groupSize) { group_ = groupFromSetting(groupSize); }

void HexLayout::setTextColumn(bool on) {
  textColumn_ = on;
  recomputeLinesPerBlock(true);
}

int HexLayout::groupFromSetting(long stored) {
  switch (stored) {
    case 2:
    case 4:
    case 8:
      return static_cast<int>(stored);
    default:
      return 1;
  }
}

// With a block of 40 bytes and lines of 16, rounding down gives 2 lines per block and rounding up
// gives 3.
void HexLayout::recomputeLinesPerBlock(bool roundUp) {
  const std::uint32_t line = bytesPerLine();
  std::uint32_t lines = blockSize_ / line;
  if (roundUp && blockSize_ % line != 0) ++lines;
  // A block smaller than a line (or none) still makes every line its own block.
  linesPerBlock_ = std::max<std::uint32_t>(lines, 1);
}

// A partly filled last line counts: 33 displayed bytes in lines of 16 make 3 lines, and an empty
// buffer makes none.
std::uint32_t HexLayout::lineCount() const {
  const std::uint32_t line = bytesPerLine();
  return (displayedSize() + line - 1) / line;
}

// Mirrors a position within its group: with groups of 4, position 5 shows byte 4 + (3 - 1) = 6.
// The mapping is its own inverse, so it also turns a memory index into a display position.
std::uint32_t HexLayout::memoryIndex(std::uint32_t position) const {
  const auto g = static_cast<std::uint32_t>(group_);
  return g * (position / g) + (g - 1 - position % g);
}

std::string HexLayout::addressText(std::uint32_t line) const {
  char text[32];
  if (sectorIndexing_) {
    const std::uint32_t block = line / linesPerBlock_;
    const std::uint32_t offset = (line % linesPerBlock_) * bytesPerLine();
    std::snprintf(text, sizeof text, "(%5u)%04X:", block, offset);
  } else {
    std::snprintf(text, sizeof text, "%08X:", line * bytesPerLine());
  }
  return text;
}

std::string HexLayout::hexText(std::span<const std::uint8_t> bytes, std::uint32_t line) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint32_t first = line * bytesPerLine();
  // The sum is taken in 64 bits so that it cannot wrap near the top of the 32-bit range. The
  // span's own size also limits the end, in case it is shorter than the stated byte size.
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {std::uint64_t{first} + bytesPerLine(), displayedSize(), bytes.size()}));
  std::string text;
  const auto g = static_cast<std::uint32_t>(group_);
  // A group is shown only when it fits completely. memoryIndex stays inside the group, so this
  // check covers the reads below. Bytes 34 12 in a group of 2 come out as "1234".
  for (std::uint32_t position = first; position + g <= end; position += g) {
    if (position != first) text += ' ';
    for (std::uint32_t k = 0; k < g; ++k) {
      const std::uint8_t byte = bytes[memoryIndex(position + k)];
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
  }
  return text;
}

std::string HexLayout::printableText(std::span<const std::uint8_t> bytes, std::uint32_t line) const {
  const std::uint32_t first = line * bytesPerLine();
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {std::uint64_t{first} + bytesPerLine(), displayedSize(), bytes.size()}));
  std::string text;
  // Characters follow memory order, not the reversed order of the groups, so with groups above 1
  // they do not match the digits one to one.
  for (std::uint32_t i = first; i < end; ++i) {
    const std::uint8_t byte = bytes[i];
    text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
  }
  return text;
}

std::string_view HexLayout::columnHeader(int groupSize, bool textColumn) {
  // Columns are numbered by group, not by byte: 32-byte lines in groups of 4 have the eight
  // columns 0 to 7.
  switch (groupFromSetting(groupSize)) {
    case 2:
      return textColumn ? " 0    1    2    3    4    5    6    7     "
                        : " 0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F     ";
    case 4:
      return textColumn ? "   0        1        2        3       "
                        : "   0        1        2        3        4        5       6        7       ";
    case 8:
      return textColumn ? "       0                1         "
                        : "       0               1                2                3          ";
    default:
      return textColumn
                 ? "0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F  "
                 : "0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ";
  }
}

std::string HexLayout::headerLine() const {
  // Both captions are 15 characters long, so switching the indexing does not shift the columns
  // after them.
  std::string text = sectorIndexing_ ? " SECT   OFF    " : " ADDRESS       ";
  text += columnHeader();
  if (textColumn_) text += "0123456789ABCDEF";
  return text;
}

int HexLayout::caretColumn(std::uint32_t position, bool low) const {
  const std::uint32_t inLine = position % bytesPerLine();
  // Two digits per byte plus one separator per completed group: with groups of 4, position 5 gives
  // 10 + 1 = 11, and 12 for the low nibble.
  return static_cast<int>(2 * inLine + inLine / static_cast<std::uint32_t>(group_) + (low ? 1 : 0));
}

int HexLayout::caretX(std::uint32_t position, bool low, int charWidth) const {
  return caretColumn(position, low) * charWidth - charWidth / 2 + hexStart(charWidth);
}

std::optional<HexCursor> HexLayout::hit(int column, std::uint32_t line) const {
  const std::uint32_t displayed = displayedSize();
  // Must come first: with no lines, lineCount() - 1 would wrap around.
  if (displayed == 0) return std::nullopt;
  line = std::min(line, lineCount() - 1);
  const int stride = 2 * group_ + 1;  // a group's digits and its separator
  const int clamped = std::max(column, 0);
  // Removes the separators to the left. With groups of 4 the stride is 9, so column 11 becomes
  // digit 10, the high nibble of position 5, while separator column 8 stays 8, the first digit of
  // the next group.
  int digit = clamped - clamped / stride;
  digit = std::min(digit, static_cast<int>(2 * bytesPerLine()) - 1);
  const std::uint32_t first = line * bytesPerLine();
  HexCursor cursor;
  cursor.position = first + static_cast<std::uint32_t>(digit / 2);
  cursor.low = digit % 2 == 1;
  // A click behind the data on a short last line lands on the last nibble shown.
  if (cursor.position >= displayed) {
    cursor.position = displayed - 1;
    cursor.low = true;
  }
  return cursor;
}

std::optional<HexCursor> HexLayout::hitPixel(int x, int y, int charWidth, int charHeight, std::uint32_t top) const {
  if (charWidth <= 0 || charHeight <= 0) return std::nullopt;
  const int offset = x - hexStart(charWidth);
  // Clicks left of the hex area, such as on the address cell, count as column 0.
  const int column = offset < 0 ? 0 : offset / charWidth;
  const std::uint32_t line = top + static_cast<std::uint32_t>(std::max(y, 0) / charHeight);
  std::optional<HexCursor> cursor = hit(column, line);
  // hit leaves the top line at 0, so the caller's scroll position is put back.
  if (cursor) cursor->top = top;
  return cursor;
}

std::uint32_t HexLayout::lastTop(std::uint32_t visible) const {
  const std::uint32_t lines = lineCount();
  return lines > visible ? lines - visible : 0;
}

HexCursor HexLayout::follow(HexCursor cursor, std::uint32_t visible) const {
  const std::uint32_t line = cursor.position / bytesPerLine();
  // At least one line is assumed; with 0 the top would land one line below the caret.
  const std::uint32_t shown = std::max<std::uint32_t>(visible, 1);
  if (line < cursor.top) cursor.top = line;
  else if (line >= cursor.top + shown) cursor.top = line - shown + 1;
  return cursor;
}

// Arrow, Home and End keys change only the caret and let follow adjust the top; the other keys set
// both and return directly.
HexCursor HexLayout::move(HexCursor cursor, Key key, std::uint32_t visible) const {
  const std::uint32_t displayed = displayedSize();
  if (displayed == 0) return cursor;
  const std::uint32_t line = bytesPerLine();
  const std::uint32_t lineStart = cursor.position - cursor.position % line;
  switch (key) {
    case Key::Right:
      if (!cursor.low) {
        cursor.low = true;
      } else if (cursor.position + 1 < displayed) {
        ++cursor.position;
        cursor.low = false;
      }
      break;
    case Key::Left:
      if (cursor.low) {
        cursor.low = false;
      } else if (cursor.position > 0) {
        --cursor.position;
        cursor.low = true;
      }
      break;
    case Key::Down:
      // No move when the byte below does not exist: with 20 bytes in lines of 16, position 3 moves
      // to 19 but position 5 stays.
      if (std::uint64_t{cursor.position} + line < displayed) cursor.position += line;
      break;
    case Key::Up:
      if (cursor.position >= line) cursor.position -= line;
      break;
    case Key::Home:
      cursor.position = lineStart;
      cursor.low = false;
      break;
    case Key::End:
      cursor.position = std::min(lineStart + line, displayed) - 1;
      cursor.low = true;
      break;
    case Key::Top:
      cursor = HexCursor{};
      return cursor;
    case Key::Bottom:
      cursor.top = lastTop(visible);
      // The caret goes to the first byte of the last page, not to the last byte.
      cursor.position = cursor.top * line;
      cursor.low = false;
      return cursor;
    case Key::PageUp:
    case Key::PageDown: {
      // A page is one block, not one window height. The count is widened before it is negated,
      // because an unsigned negation would wrap.
      const std::int64_t lines = key == Key::PageUp ? -std::int64_t{linesPerBlock_} : std::int64_t{linesPerBlock_};
      return scroll(cursor, lines, visible);
    }
  }
  return follow(cursor, visible);
}

HexCursor HexLayout::scroll(HexCursor cursor, std::int64_t lines, std::uint32_t visible) const {
  const std::uint32_t displayed = displayedSize();
  if (displayed == 0 || lines == 0) return cursor;
  const auto top = static_cast<std::int64_t>(cursor.top);
  const std::int64_t newTop = std::clamp<std::int64_t>(top + lines, 0, lastTop(visible));
  // The caret moves by the lines really scrolled, not by those asked for: with 10 lines, 4 visible
  // and top 5, a request for 3 moves both by 1.
  const std::int64_t moved = newTop - top;
  if (moved == 0) return cursor;  // at the top, or at the end
  cursor.top = static_cast<std::uint32_t>(newTop);
  const std::int64_t position = static_cast<std::int64_t>(cursor.position) + moved * bytesPerLine();
  cursor.position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(position, 0, displayed - 1));
  return cursor;
}

HexCursor HexLayout::moveTo(HexCursor cursor, std::uint32_t position, std::uint32_t visible) const {
  const std::uint32_t displayed = displayedSize();
  if (displayed == 0) return HexCursor{};
  cursor.position = std::min(position, displayed - 1);
  cursor.low = false;
  cursor.top = std::min(cursor.position / bytesPerLine(), lastTop(visible));
  return cursor;
}

// Expects the new group size to be set already. With 20 bytes, going from groups of 1 to 8 leaves
// 16 displayed, so in 16-byte lines position 18 moves up to 2.
HexCursor HexLayout::regrouped(HexCursor cursor) const {
  const std::uint32_t displayed = displayedSize();
  cursor.low = false;
  const std::uint32_t line = bytesPerLine();
  while (cursor.position >= displayed && cursor.position >= line) cursor.position -= line;
  // Reached when no line is left to move up: with 12 bytes in groups of 8, position 10 becomes 0.
  if (cursor.position >= displayed) cursor.position = 0;
  return cursor;
}

HexCursor HexLayout::relined(HexCursor cursor, std::uint32_t oldBytesPerLine, std::uint32_t newBytesPerLine) {
  if (newBytesPerLine == 0) return cursor;
  cursor.top = static_cast<std::uint32_t>(std::uint64_t{cursor.top} * oldBytesPerLine / newBytesPerLine);
  return cursor;
}

// Replaces one nibble and keeps the other: digit 10 on the high nibble of 0x3C gives 0xAC.
std::uint8_t HexLayout::withNibble(std::uint8_t byte, bool low, int digit) {
  const auto d = static_cast<std::uint8_t>(digit & 0x0F);
  return low ? static_cast<std::uint8_t>((byte & 0xF0) | d) : static_cast<std::uint8_t>((byte & 0x0F) | (d << 4));
}

std::optional<int> HexLayout::hexDigit(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return std::nullopt;
}

std::uint32_t HexLayout::highestSector() const {
  // Also keeps the subtraction below from wrapping when not even one block fits. A partial last
  // block is not counted: 1300 bytes in blocks of 512 give 1.
  if (blockSize_ == 0 || byteSize_ < blockSize_) return 0;
  return byteSize_ / blockSize_ - 1;
}

std::optional<std::int64_t> HexLayout::parseNumber(std::string_view text) {
  ParsedNumber number;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    if (digits.empty()) return 0;  // the dialog's default text "0x" alone
    if (ParseHexNumber(digits, number) != 0) return std::nullopt;
  } else if (ParseDecimalNumber(text, number) != 0) {
    return std::nullopt;
  }
  // The parsed type decides how the low word is widened: 0xFFFFFFFF becomes -1 as a signed value
  // and 4294967295 as an unsigned one. Results can therefore be negative.
  switch (number.type) {
    case kTypeInt32:
      return static_cast<std::int32_t>(number.lowWord());
    case kTypeUInt32:
      return static_cast<std::int64_t>(number.lowWord());
    case kTypeInt64:
      return number.asInt64();
    case kTypeUInt64:
      // Beyond any buffer either way; kept positive.
      return number.value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : number.asInt64();
    default:
      return std::nullopt;
  }
}
