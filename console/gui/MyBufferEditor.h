// The buffer editor's canvas: the hex dump of the bytes its window last read, with
// the address column, the text column, the compare marks and a blinking caret; it
// takes hex digits, navigation keys, clicks and the wheel. All arithmetic is the
// HexLayout's. A typed digit goes to the window, which writes it to the session's
// buffer or refuses it; the canvas changes its copy only when the write was made.
#pragma once

#include <wx/font.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/core/HexLayout.h"

class MyBufferEditor : public wxScrolledWindow {
 public:
  // Writes one memory byte of the shown buffer; false when it was refused.
  using ByteWriter = std::function<bool(std::uint32_t index, std::uint8_t value)>;

  MyBufferEditor(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                 std::vector<std::uint8_t> bytes, std::uint32_t blockSize, const std::string& header, int groupSize);
  ~MyBufferEditor() override;

  // Another buffer: caret, first line and scroll position back to 0.
  void setBuffer(std::vector<std::uint8_t> bytes, std::uint32_t blockSize);
  // The same buffer read again: the caret and the shown lines stay.
  void setBytes(std::vector<std::uint8_t> bytes);
  void setMode(int groupSize, const std::string& header);
  void setTextColumn(bool on);
  void setSectorIndexing(bool on);
  // The caret to a display position, its line shown first.
  void moveCaretTo(std::uint32_t position);
  // Compare marks against these bytes (none: compare off).
  void setComparison(const std::vector<std::uint8_t>* bytes);
  // The next byte that differs from the comparison, after the last one found; false
  // when there is none (or no comparison).
  bool nextCompareError();
  void resetCompareErrors() { lastCompareError_ = -1; }
  bool comparing() const { return comparing_; }

  void setByteWriter(ByteWriter writer) { writer_ = std::move(writer); }

  const HexLayout& layout() const { return layout_; }
  const HexCursor& cursor() const { return cursor_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  int charWidth() const { return charWidth_; }
  int charHeight() const { return charHeight_; }
  // Lines the window shows.
  std::uint32_t visibleLines() const;
  // Where the caret's digit is drawn, in window pixels.
  wxPoint caretPoint() const;
  // The window point of a byte's first digit.
  wxPoint digitPoint(std::uint32_t position, bool low) const;

 private:
  void onPaint(wxPaintEvent& event);
  void onChar(wxKeyEvent& event);
  void onKeyDown(wxKeyEvent& event);
  void onLeftDown(wxMouseEvent& event);
  void onWheel(wxMouseEvent& event);
  void onScroll(wxScrollWinEvent& event);
  void onSize(wxSizeEvent& event);
  void onTimer(wxTimerEvent& event);

  // Typed hex digit on the caret's nibble.
  void typeDigit(int digit);
  // The cursor after a move: the view follows, the caret is drawn at once.
  void apply(const HexCursor& cursor);
  void updateScrollbars();
  void drawCaret(wxDC& dc);
  void refreshCaret();

  HexLayout layout_;
  HexCursor cursor_;
  std::vector<std::uint8_t> bytes_;
  std::string header_;
  const std::vector<std::uint8_t>* comparison_ = nullptr;
  bool comparing_ = false;
  std::int64_t lastCompareError_ = -1;
  wxFont font_;
  int charWidth_ = 8;
  int charHeight_ = 12;
  bool caretVisible_ = true;
  wxTimer blink_;
  ByteWriter writer_;
  int wheelRotation_ = 0;
};
