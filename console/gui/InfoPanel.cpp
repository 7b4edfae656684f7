/*
 * Polls one session's list on a timer and mirrors it in a child grid. A tick wakes idle processing
 * and then runs refresh(), which reads the list through the session manager, has the model work
 * out what changed and applies that to the grid. The content height is then measured, and the
 * frame hears of it only when it differs from the last one sent.
 */
#include "console/gui/InfoPanel.h"

#include <wx/app.h>
#include <wx/dcclient.h>

#include <array>
#include <vector>

#include "console/core/InfoListReader.h"
#include "console/gui/SessionPanel.h"
#include "console/gui/SimpleGrid.h"

InfoPanel::InfoPanel(wxWindow* frame, SessionManager* sessions, int sessionId, wxWindowID /*id*/,
                     const wxPoint& pos, const wxSize& size)
    : wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER, "panel"),
      frame_(frame),
      sessions_(sessions),
      sessionId_(sessionId),
      timer_(this) {
  const std::vector<SimpleGridColumn> columns = {{"User Vars", kColumnWidth, false}, {"", kColumnWidth, false}};
  grid_ = new SimpleGrid(this, wxID_ANY, pos, size, wxNO_BORDER, columns);
  Bind(wxEVT_PAINT, &InfoPanel::onPaint, this);
  Bind(wxEVT_TIMER, &InfoPanel::onTimer, this);
  if (grid_ != nullptr) timer_.Start(kRefreshMilliseconds, wxTIMER_CONTINUOUS);
}

InfoPanel::~InfoPanel() { timer_.Stop(); }

void InfoPanel::refresh() {
  if (sessions_ == nullptr || grid_ == nullptr) return;
  static constexpr std::array<int, 1> kLists = {kUserVarsList};
  const std::optional<InfoListReader::Lists> lists = InfoListReader::read(*sessions_, sessionId_, kLists);
  // Index 0 is the place in kLists, not the list's number. When the read yields nothing, the grid
  // keeps the rows of the last good refresh.
  if (!lists || !(*lists)[0]) return;
  SessionPanel::applyUpdate(*grid_, model_.refresh(*lists), 7);

  const int height = contentHeight() + 1;
  // reportedHeight_ starts at 0 and height is at least 1, so the first successful refresh reports.
  if (height != reportedHeight_) {
    reportedHeight_ = height;
    wxCommandEvent event(wxEVT_MENU, kContentHeightCommand);
    event.SetInt(height);
    // Queued, so the frame's handler runs after refresh() has returned.
    if (frame_ != nullptr) wxPostEvent(frame_, event);
  }
}

int InfoPanel::contentWidth() const {
  if (grid_ == nullptr) return 0;
  int width = grid_->GetRowLabelSize();
  for (int c = 0; c < grid_->GetNumberCols(); ++c) width += grid_->GetColSize(c);
  return width;
}

int InfoPanel::contentHeight() const {
  if (grid_ == nullptr) return 0;
  int height = grid_->GetColLabelSize();
  for (int r = 0; r < grid_->GetNumberRows(); ++r) height += grid_->GetRowSize(r);
  return height;
}

void InfoPanel::fitGrid() {
  if (grid_ == nullptr) return;
  const wxSize client = GetClientSize();
  grid_->SetSize(client.GetWidth() + 20, client.GetHeight() + 20);
  grid_->ForceRefresh();
}

void InfoPanel::onPaint(wxPaintEvent& /*event*/) {
  // Nothing of its own to draw; the grid covers the panel.
  wxPaintDC dc(this);
}

void InfoPanel::onTimer(wxTimerEvent& /*event*/) {
  wxWakeUpIdle();
  refresh();
}
