/*
 * Mirrors a session's information lists in a grid by applying differences. A refresh reads the
 * lists, lets the model work out which rows and cells to change, and writes those; it runs on a
 * session change, on a direct call and on each timer tick. The model and the grid must stay in
 * step, so an update has to be applied in full. A resize shares out the column widths anew.
 */
#include "console/gui/SessionPanel.h"

#include <wx/app.h>
#include <wx/font.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <array>
#include <vector>

#include "console/core/InfoListReader.h"
#include "console/gui/SimpleGrid.h"
#include "console/gui/WxLatin1.h"

namespace {

// std::array fills missing entries with 0, so raising kListCount without adding a number here
// would read list 0 twice.
constexpr std::array<int, SessionPanel::kListCount> kLists = {0, 1, 2, 3};

}  // namespace

SessionPanel::SessionPanel(wxWindow* mainWindow, SessionManager* sessions, int sessionId, const wxPoint& pos,
                           const wxSize& size)
    : wxPanel(mainWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER, "panel"),
      mainWindow_(mainWindow),
      sessions_(sessions),
      sessionId_(sessionId),
      timer_(this) {
  // A first guess of one eighth each: 1000 pixels give 125 per column. onSize works out the widths
  // again.
  const int width = size.GetWidth() / 8;
  const std::vector<SimpleGridColumn> columns = {
      {"Device Info", width, false}, {"", width, false}, {"Next Command", width, false}, {"", width, false},
      {"Command", width, false},     {"", width, false}, {"User Vars", width, false},    {"", width, false},
  };
  grid_ = new SimpleGrid(this, wxID_ANY, pos, size, wxNO_BORDER, columns);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid_, 1, wxEXPAND);
  SetSizer(sizer);
  Bind(wxEVT_SIZE, &SessionPanel::onSize, this);
  Bind(wxEVT_TIMER, &SessionPanel::onTimer, this);
}

SessionPanel::~SessionPanel() { timer_.Stop(); }

void SessionPanel::setSession(int id) {
  sessionId_ = id;
  refresh();
}

bool SessionPanel::applyUpdate(SimpleGrid& grid, const InfoGridModel::Update& update, int pointSize) {
  bool resized = false;
  // Rows are appended before the writes, which may go to the new rows, and surplus rows are
  // deleted last.
  if (update.appendRows > 0) {
    grid.appendRows(static_cast<int>(update.appendRows));
    grid.applyColours();
    resized = true;
  }
  const wxFont nameFont(pointSize, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
  const wxFont valueFont(pointSize, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
  for (const InfoGridModel::CellWrite& write : update.writes) {
    const int row = static_cast<int>(write.row);
    const int column = static_cast<int>(write.column);
    if (row >= grid.GetNumberRows() || column >= grid.GetNumberCols()) continue;
    if (write.nameFont) grid.SetCellFont(row, column, nameFont);
    if (write.valueFont) grid.SetCellFont(row, column, valueFont);
    grid.SetCellValue(row, column, toWxString(write.text));
  }
  if (update.deleteFrom) {
    const int from = static_cast<int>(*update.deleteFrom);
    const int rows = grid.GetNumberRows();
    // With 5 rows and deleteFrom 3, two rows go; deleteFrom 5 deletes none and does not count as a
    // resize.
    if (from < rows) {
      grid.DeleteRows(from, rows - from);
      resized = true;
    }
  }
  return resized;
}

void SessionPanel::refresh() {
  if (sessions_ == nullptr || grid_ == nullptr) return;
  const std::optional<InfoListReader::Lists> lists = InfoListReader::read(*sessions_, sessionId_, kLists);
  if (!lists) return;
  const InfoGridModel::Update update = model_.refresh(*lists);
  if (update.empty()) return;
  // Best sizes are cached, so after a change of the row count both must be dropped before the main
  // window lays out, or it could reuse the old height.
  if (applyUpdate(*grid_, update, 8)) {
    grid_->InvalidateBestSize();
    InvalidateBestSize();
    if (mainWindow_ != nullptr) mainWindow_->Layout();
  }
}

void SessionPanel::startRefreshTimer() {
  // A start while the timer runs begins a new 500 ms interval.
  timer_.Stop();
  timer_.Start(kRefreshMilliseconds, wxTIMER_CONTINUOUS);
}

void SessionPanel::stopRefreshTimer() { timer_.Stop(); }

void SessionPanel::onSize(wxSizeEvent& event) {
  // The grid must have its new size before its width is split over the columns.
  Layout();
  if (grid_ != nullptr) {
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    const auto [even, odd] = InfoGridModel::columnWidths(grid_->GetSize().GetWidth(), grid_->GetRowLabelSize(),
                                                         scrollBar);
    for (int c = 0; c < grid_->GetNumberCols(); ++c) grid_->SetColSize(c, c % 2 == 0 ? even : odd);
  }
  event.Skip();
}

void SessionPanel::onTimer(wxTimerEvent& /*event*/) {
  wxWakeUpIdle();
  refresh();
}
