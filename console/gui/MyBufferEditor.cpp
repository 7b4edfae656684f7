/*
 * Shows a byte buffer as lines of an address cell, hex digits and optional text, and lets the user
 * overwrite it digit by digit. The layout object does the arithmetic between positions, lines and
 * byte indexes; cursor_ holds the caret and the first shown line. Keys, clicks, the wheel and the
 * scroll bar compute a new cursor and pass it to apply(), which repaints as little as it can. A
 * typed digit goes to the writer callback first and reaches bytes_ only if that accepts it.
 * Changes of buffer or mode update the layout before they adjust the cursor to it.
 */
#include "console/gui/MyBufferEditor.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

#include "console/gui/WxLatin1.h"

namespace {

constexpr int kBlinkMilliseconds = 500;

}  // namespace

// layout_ needs bytes.size() before the vector is moved into bytes_. Members are initialized in
// declaration order, so layout_ has to be declared ahead of bytes_.
MyBufferEditor::MyBufferEditor(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               std::vector<std::uint8_t> bytes, std::uint32_t blockSize, const std::string& header,
                               int groupSize)
    : wxScrolledWindow(parent, id, pos, size, wxVSCROLL | wxWANTS_CHARS, "scrolledWindow"),
      layout_(static_cast<std::uint32_t>(bytes.size()), blockSize, groupSize, true),
      bytes_(std::move(bytes)),
      header_(header),
      font_(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL),
      blink_(this) {
  SetBackgroundColour(*wxWHITE);
  // onPaint() clears the whole background itself, so the system need not erase it first, which
  // would flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  {
    wxClientDC dc(this);
    dc.SetFont(font_);
    const wxSize extent = dc.GetTextExtent("X");
    // At least 1, because visibleLines() divides by the height.
    charWidth_ = std::max(extent.GetWidth(), 1);
    charHeight_ = std::max(extent.GetHeight(), 1);
  }
  // Lines are drawn from the first shown one; the window is repainted on a scroll.
  EnableScrolling(false, false);
  SetScrollRate(0, 1);
  updateScrollbars();

  Bind(wxEVT_PAINT, &MyBufferEditor::onPaint, this);
  Bind(wxEVT_CHAR, &MyBufferEditor::onChar, this);
  Bind(wxEVT_KEY_DOWN, &MyBufferEditor::onKeyDown, this);
  Bind(wxEVT_LEFT_DOWN, &MyBufferEditor::onLeftDown, this);
  Bind(wxEVT_MOUSEWHEEL, &MyBufferEditor::onWheel, this);
  Bind(wxEVT_SIZE, &MyBufferEditor::onSize, this);
  Bind(wxEVT_TIMER, &MyBufferEditor::onTimer, this);
  Bind(wxEVT_SCROLLWIN_TOP, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &MyBufferEditor::onScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &MyBufferEditor::onScroll, this);
  blink_.Start(kBlinkMilliseconds);
}

MyBufferEditor::~MyBufferEditor() { blink_.Stop(); }

std::uint32_t MyBufferEditor::visibleLines() const {
  const int height = GetClientSize().GetHeight();
  // Counts whole lines only, but at least one: 100 pixels at 13 per line give 7, and a window
  // lower than one line still gives 1.
  return static_cast<std::uint32_t>(std::max(height / charHeight_, 1));
}

void MyBufferEditor::updateScrollbars() {
  const std::uint32_t lines = layout_.lineCount();
  // One scroll unit is one line, so the view start can be read back as a line number in
  // onScroll(). The final true suppresses the repaint; callers that need one ask for it
  // themselves.
  SetScrollbars(0, charHeight_, 0, static_cast<int>(lines), 0, static_cast<int>(cursor_.top), true);
}

// ---------------------------------------------------------------------------------
// What is shown

void MyBufferEditor::setBuffer(std::vector<std::uint8_t> bytes, std::uint32_t blockSize) {
  bytes_ = std::move(bytes);
  layout_.setBuffer(static_cast<std::uint32_t>(bytes_.size()), blockSize);
  cursor_ = HexCursor{};
  lastCompareError_ = -1;
  updateScrollbars();
  Refresh();
}

void MyBufferEditor::setBytes(std::vector<std::uint8_t> bytes) {
  const bool resized = bytes.size() != bytes_.size();
  bytes_ = std::move(bytes);
  // With an unchanged size the caret and the scroll position stay put, so a periodic reload does
  // not disturb the user.
  if (resized) {
    layout_.setBuffer(static_cast<std::uint32_t>(bytes_.size()), layout_.blockSize());
    cursor_ = layout_.regrouped(cursor_);
    cursor_.top = std::min(cursor_.top, layout_.lastTop(visibleLines()));
    updateScrollbars();
  }
  Refresh();
}

void MyBufferEditor::setMode(int groupSize, const std::string& header) {
  layout_.setGroupSize(groupSize);
  header_ = header;
  cursor_ = layout_.follow(layout_.regrouped(cursor_), visibleLines());
  updateScrollbars();
  Refresh();
}

void MyBufferEditor::setTextColumn(bool on) {
  // Read before the switch, since relined() needs the line length from both before and after it.
  const std::uint32_t before = layout_.bytesPerLine();
  layout_.setTextColumn(on);
  cursor_ = HexLayout::relined(cursor_, before, layout_.bytesPerLine());
  cursor_.top = std::min(cursor_.top, layout_.lastTop(visibleLines()));
  updateScrollbars();
  Refresh();
}

void MyBufferEditor::setSectorIndexing(bool on) {
  layout_.setSectorIndexing(on);
  Refresh();
}

void MyBufferEditor::moveCaretTo(std::uint32_t position) { apply(layout_.moveTo(cursor_, position, visibleLines())); }

void MyBufferEditor::setComparison(const std::vector<std::uint8_t>* bytes) {
  // Only the pointer is kept: the caller's vector must stay alive until another one or null is
  // set.
  comparison_ = bytes;
  comparing_ = bytes != nullptr;
  Refresh();
}

bool MyBufferEditor::nextCompareError() {
  // Resumes one byte after the last difference found: -1 starts at byte 0, 4 starts at byte 5.
  // Only the length common to both buffers is searched. memoryIndex() turns a byte index into a
  // shown position here and a position into an index in typeDigit(), so the mapping must be its
  // own inverse.
  if (comparison_ == nullptr) return false;
  const std::size_t end = std::min(comparison_->size(), bytes_.size());
  for (std::size_t i = static_cast<std::size_t>(lastCompareError_ + 1); i < end; ++i) {
    if (bytes_[i] == (*comparison_)[i]) continue;
    lastCompareError_ = static_cast<std::int64_t>(i);
    // The caret goes where that byte is shown.
    moveCaretTo(layout_.memoryIndex(static_cast<std::uint32_t>(i)));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Drawing

wxPoint MyBufferEditor::digitPoint(std::uint32_t position, bool low) const {
  const int line = static_cast<int>(position / layout_.bytesPerLine()) - static_cast<int>(cursor_.top);
  const int x = HexLayout::hexStart(charWidth_) + layout_.caretColumn(position, low) * charWidth_;
  return wxPoint(x, line * charHeight_);
}

wxPoint MyBufferEditor::caretPoint() const {
  const wxPoint digit = digitPoint(cursor_.position, cursor_.low);
  // Half a character to the left, so the caret does not cover the digit.
  return wxPoint(digit.x - charWidth_ / 2, digit.y);
}

void MyBufferEditor::onPaint(wxPaintEvent& /*event*/) {
  wxPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetFont(font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const std::uint32_t lines = layout_.lineCount();
  // One line more than fits whole, for the partly visible one at the bottom. The sum is 64 bits
  // wide so that it cannot wrap before it is limited to the line count.
  const std::uint32_t last = std::min<std::uint64_t>(std::uint64_t{cursor_.top} + visibleLines() + 1, lines);
  const int cellWidth = HexLayout::addressCellWidth(charWidth_);
  const int hexStart = HexLayout::hexStart(charWidth_);
  const int textStart = cellWidth + dc.GetTextExtent(toWxString(header_)).GetWidth() + 12;
  const std::uint32_t perLine = layout_.bytesPerLine();
  const std::uint32_t displayed = layout_.displayedSize();
  const wxColour red(255, 0, 0);

  for (std::uint32_t line = cursor_.top; line < last; ++line) {
    const int y = static_cast<int>(line - cursor_.top) * charHeight_;
    // The address cell: black on the first line of a block, red on the others.
    const wxColour& cell = layout_.blockStart(line) ? *wxBLACK : red;
    dc.SetPen(wxPen(cell));
    dc.SetBrush(wxBrush(cell));
    dc.DrawRectangle(0, y, cellWidth, charHeight_);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(toWxString(layout_.addressText(line)), 0, y);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(toWxString(layout_.hexText(bytes_, line)), hexStart, y);
    if (layout_.textColumn()) dc.DrawText(toWxString(layout_.printableText(bytes_, line)), textStart, y);

    // Compare marks: a red cell with white digits for each byte that differs.
    if (comparison_ == nullptr) continue;
    const std::uint32_t first = line * perLine;
    const std::uint32_t end = std::min(first + perLine, displayed);
    for (std::uint32_t position = first; position < end; ++position) {
      const std::uint32_t index = layout_.memoryIndex(position);
      // A shown position can map past the end of either buffer; such a byte gets no mark.
      if (index >= comparison_->size() || index >= bytes_.size() || bytes_[index] == (*comparison_)[index]) continue;
      const wxPoint at = digitPoint(position, false);
      dc.SetPen(wxPen(red));
      dc.SetBrush(wxBrush(red));
      dc.DrawRectangle(at.x, at.y, 2 * charWidth_, charHeight_);
      dc.SetTextForeground(*wxWHITE);
      dc.DrawText(wxString::Format("%02X", bytes_[index]), at.x, at.y);
      dc.SetTextForeground(*wxBLACK);
    }
  }
  // Drawn last so that no compare mark covers it.
  if (caretVisible_ && displayed > 0) drawCaret(dc);
}

void MyBufferEditor::drawCaret(wxDC& dc) {
  const wxPoint at = caretPoint();
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawLine(at.x, at.y, at.x, at.y + charHeight_);
}

void MyBufferEditor::refreshCaret() {
  const wxPoint at = caretPoint();
  RefreshRect(wxRect(at.x - 1, at.y, 3, charHeight_));
}

void MyBufferEditor::onTimer(wxTimerEvent& /*event*/) {
  caretVisible_ = !caretVisible_;
  refreshCaret();
}

// ---------------------------------------------------------------------------------
// Input

void MyBufferEditor::apply(const HexCursor& cursor) {
  // Restarting the timer keeps the caret visible for a full interval after each move.
  blink_.Stop();
  const bool scrolled = cursor.top != cursor_.top;
  // Must come before the assignment: it invalidates the caret's old place, which is computed from
  // cursor_.
  refreshCaret();
  cursor_ = cursor;
  caretVisible_ = true;
  if (scrolled) {
    updateScrollbars();
    Refresh();
  } else {
    refreshCaret();
  }
  blink_.Start(kBlinkMilliseconds);
}

void MyBufferEditor::typeDigit(int digit) {
  if (cursor_.position >= layout_.displayedSize()) return;
  const std::uint32_t index = layout_.memoryIndex(cursor_.position);
  if (index >= bytes_.size()) return;
  const std::uint8_t value = HexLayout::withNibble(bytes_[index], cursor_.low, digit);
  // Without a writer the buffer cannot be edited by typing.
  if (!writer_ || !writer_(index, value)) return;  // refused: nothing changes
  bytes_[index] = value;
  // The byte's cell, its text character and its compare mark.
  Refresh();
  // apply() may repaint only the caret strips, hence the full Refresh() before it.
  apply(layout_.move(cursor_, HexLayout::Key::Right, visibleLines()));
}

void MyBufferEditor::onChar(wxKeyEvent& event) {
  if (const std::optional<int> digit = HexLayout::hexDigit(event.GetKeyCode());
      digit && !event.ControlDown() && !event.AltDown()) {
    typeDigit(*digit);
    return;
  }
  event.Skip();
}

void MyBufferEditor::onKeyDown(wxKeyEvent& event) {
  using Key = HexLayout::Key;
  std::optional<Key> key;
  switch (event.GetKeyCode()) {
    case WXK_RIGHT:
      key = Key::Right;
      break;
    case WXK_LEFT:
      key = Key::Left;
      break;
    case WXK_DOWN:
      key = Key::Down;
      break;
    case WXK_UP:
      key = Key::Up;
      break;
    case WXK_HOME:
      key = event.ControlDown() ? Key::Top : Key::Home;
      break;
    case WXK_END:
      key = event.ControlDown() ? Key::Bottom : Key::End;
      break;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
      key = Key::PageUp;
      break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
      key = Key::PageDown;
      break;
    default:
      break;
  }
  if (!key) {
    // Skipping matters for typing: the toolkit sends the character event that onChar() handles
    // only if the key-down event was skipped.
    event.Skip();
    return;
  }
  apply(layout_.move(cursor_, *key, visibleLines()));
}

void MyBufferEditor::onLeftDown(wxMouseEvent& event) {
  SetFocus();
  const std::optional<HexCursor> hit =
      layout_.hitPixel(event.GetX(), event.GetY(), charWidth_, charHeight_, cursor_.top);
  // A click that hits no digit leaves the caret where it is.
  if (hit) apply(*hit);
  event.Skip();
}

void MyBufferEditor::onWheel(wxMouseEvent& event) {
  // Only a whole step of the wheel scrolls.
  wheelRotation_ += event.GetWheelRotation();
  const int delta = std::max(event.GetWheelDelta(), 1);
  // Fine-grained wheels send parts of a step, and the remainder is carried over. With a delta of
  // 120, three events of 50 add up to 150: one step, 30 left. Division truncates toward zero, so
  // -150 gives -1 and leaves -30.
  const int steps = wheelRotation_ / delta;
  if (steps == 0) return;
  wheelRotation_ -= steps * delta;
  const std::int64_t perStep = event.IsPageScroll() ? visibleLines() : std::max(event.GetLinesPerAction(), 1);
  // Negated because a positive rotation, away from the user, moves toward lower line numbers.
  apply(layout_.scroll(cursor_, -std::int64_t{steps} * perStep, visibleLines()));
}

void MyBufferEditor::onScroll(wxScrollWinEvent& event) {
  // The scroll bar moves the shown lines; the caret keeps its place in the window.
  event.Skip();
  // Deferred because the toolkit's own handler, reached through Skip(), moves the view start only
  // after this method returns.
  CallAfter([this] {
    const auto top = static_cast<std::uint32_t>(std::max(GetViewStart().y, 0));
    if (top != cursor_.top) apply(layout_.scroll(cursor_, std::int64_t{top} - cursor_.top, visibleLines()));
  });
}

void MyBufferEditor::onSize(wxSizeEvent& event) {
  // A taller window lowers the last useful top line, so the old one may now be too far down.
  cursor_.top = std::min(cursor_.top, layout_.lastTop(visibleLines()));
  updateScrollbars();
  Refresh();
  event.Skip();
}
