// The arithmetic of the buffer editor's hex dump, without a window: which memory
// byte each display position shows, how many lines and blocks there are, the texts
// of the address cell, of a line's groups and of the header, where the caret stands
// and which byte a click hits, and how the caret and the first shown line move.
//
// Bytes are shown in lines of 16 (text column on) or 32 (off) and in groups of 1,
// 2, 4 or 8; a group is read as a little-endian number and shown most significant
// byte first, so display position p of a line shows memory byte
// g * floor(p / g) + (g - 1 - p mod g). Only whole groups are shown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Where the caret stands and which line is shown first.
struct HexCursor {
  std::uint32_t position = 0;  // display position, a byte index
  bool low = false;            // on the low nibble
  std::uint32_t top = 0;       // first shown line
  bool operator==(const HexCursor&) const = default;
};

class HexLayout {
 public:
  // The address cell is as wide as this text.
  static constexpr std::string_view kAddressCellText = "(     ) 0000:";
  static constexpr int kAddressCellChars = static_cast<int>(kAddressCellText.size());

  HexLayout() = default;
  HexLayout(std::uint32_t byteSize, std::uint32_t blockSize, int groupSize, bool textColumn);

  // Another buffer; lines per block rounded down.
  void setBuffer(std::uint32_t byteSize, std::uint32_t blockSize);
  // 1, 2, 4 or 8; any other value counts as 1.
  void setGroupSize(int groupSize);
  // 16 or 32 bytes a line; lines per block rounded up when the block size is not a
  // multiple of the new line length.
  void setTextColumn(bool on);
  void setSectorIndexing(bool on) { sectorIndexing_ = on; }

  // A stored group setting: 1, 2, 4 or 8, anything else 1.
  static int groupFromSetting(long stored);

  std::uint32_t byteSize() const { return byteSize_; }
  std::uint32_t blockSize() const { return blockSize_; }
  int groupSize() const { return group_; }
  bool textColumn() const { return textColumn_; }
  bool sectorIndexing() const { return sectorIndexing_; }
  std::uint32_t bytesPerLine() const { return textColumn_ ? 16U : 32U; }
  // The byte size rounded down to whole groups.
  std::uint32_t displayedSize() const { return byteSize_ - byteSize_ % static_cast<std::uint32_t>(group_); }
  // At least 1, whatever the block size.
  std::uint32_t linesPerBlock() const { return linesPerBlock_; }
  std::uint32_t lineCount() const;

  // The memory byte shown at a display position.
  std::uint32_t memoryIndex(std::uint32_t position) const;
  // An address cell's line begins a block: its cell is black, else red.
  bool blockStart(std::uint32_t line) const { return line % linesPerBlock_ == 0; }
  // "(" block ")" offset ":" with sector indexing, else the byte address and ":".
  std::string addressText(std::uint32_t line) const;
  // A line's groups as upper-case little-endian numbers separated by one blank;
  // `bytes` is the whole buffer, the line ends at the displayed size.
  std::string hexText(std::span<const std::uint8_t> bytes, std::uint32_t line) const;
  // A line's bytes as their characters when printable, else ".".
  std::string printableText(std::span<const std::uint8_t> bytes, std::uint32_t line) const;

  // The column header for a group size and line length.
  static std::string_view columnHeader(int groupSize, bool textColumn);
  std::string_view columnHeader() const { return columnHeader(group_, textColumn_); }
  // The text of the header line above the dump.
  std::string headerLine() const;
  // The window size the header line asks for.
  std::pair<int, int> frameSize() const { return {textColumn_ ? 600 : 800, 590}; }

  // Character column of a caret's digit within the hex area.
  int caretColumn(std::uint32_t position, bool low) const;
  // Pixel geometry for a fixed-pitch font of the given character width.
  static int addressCellWidth(int charWidth) { return kAddressCellChars * charWidth; }
  static int hexStart(int charWidth) { return addressCellWidth(charWidth) + 10 - charWidth / 2; }
  int caretX(std::uint32_t position, bool low, int charWidth) const;
  // The caret on the digit under a click: the character column within the hex area
  // (from its start) and the line; separators belong to the next digit, columns are
  // held to the line and to the displayed bytes. None when nothing is shown.
  std::optional<HexCursor> hit(int column, std::uint32_t line) const;
  // As hit, from pixels: x from the canvas's left edge, the line from the top line.
  std::optional<HexCursor> hitPixel(int x, int y, int charWidth, int charHeight, std::uint32_t top) const;

  // ---- moving the caret; `visible` is the number of lines the window shows -------
  enum class Key { Right, Left, Down, Up, Home, End, Top, Bottom, PageUp, PageDown };
  // The cursor after a key, with the shown lines following the caret.
  HexCursor move(HexCursor cursor, Key key, std::uint32_t visible) const;
  // The wheel turned by `lines` (negative up): the shown lines scroll and the caret
  // keeps its place in the window.
  HexCursor scroll(HexCursor cursor, std::int64_t lines, std::uint32_t visible) const;
  // The caret at a display position (high nibble) and its line shown first, as far
  // as the end allows.
  HexCursor moveTo(HexCursor cursor, std::uint32_t position, std::uint32_t visible) const;
  // The shown lines scrolled so the caret's line is in view at the nearest edge.
  HexCursor follow(HexCursor cursor, std::uint32_t visible) const;
  // After a change of group size: the caret keeps its byte, its nibble goes back to
  // high, and it moves up whole lines while it lies beyond the displayed bytes.
  HexCursor regrouped(HexCursor cursor) const;
  // After a change of line length: the first shown byte stays.
  static HexCursor relined(HexCursor cursor, std::uint32_t oldBytesPerLine, std::uint32_t newBytesPerLine);
  // The first shown line of the last page.
  std::uint32_t lastTop(std::uint32_t visible) const;

  // The byte after typing a hex digit on a nibble.
  static std::uint8_t withNibble(std::uint8_t byte, bool low, int digit);
  // The digit value of '0'-'9', 'A'-'F', 'a'-'f', else none.
  static std::optional<int> hexDigit(int character);

  // ---- Goto and Save ----------------------------------------------------------------
  // The highest sector number offered (a block size of 0 counts as one block).
  std::uint32_t highestSector() const;
  // The byte offset of a sector (0 for a block size of 0).
  std::uint64_t sectorOffset(std::uint32_t sector) const { return std::uint64_t{sector} * blockSize_; }
  // An offset or count typed by the user: "0x" or "0X" hexadecimal, else decimal;
  // empty reads as 0. None when the text fits no number.
  static std::optional<std::int64_t> parseNumber(std::string_view text);

 private:
  void recomputeLinesPerBlock(bool roundUp);

  std::uint32_t byteSize_ = 0;
  std::uint32_t blockSize_ = 0;
  int group_ = 1;
  bool textColumn_ = true;
  bool sectorIndexing_ = false;
  std::uint32_t linesPerBlock_ = 1;
};
