/*
 * Draws the session table from a model that decides which session, if any, each row shows. The row
 * widgets are made once in the constructor and from then on merely shown, hidden and repainted.
 * Adding, removing, scrolling and router events change the model first and then touch the rows
 * concerned. A click travels the other way, from widget or height to row, from row to session, and
 * then to the model, the host and the main window.
 */
#include "console/gui/ScriptStatusPanel.h"

#include <wx/app.h>
#include <wx/font.h>
#include <wx/settings.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "console/gui/ScriptStatusPanelHost.h"
#include "console/gui/WxLatin1.h"

namespace {

wxFont panelFont() { return wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

constexpr int kGaugeWidth = 140;

}  // namespace

// A null main window gives width -1, the default size. The widgets are children of the panel and
// the sizers are handed over at the end, so the raw pointers kept here must not be deleted.
ScriptStatusPanel::ScriptStatusPanel(wxWindow* mainWindow, ScriptStatusPanelHost* host, ZKVEventRouter* router)
    : wxPanel(mainWindow, wxID_ANY, wxDefaultPosition,
              wxSize(mainWindow != nullptr ? mainWindow->GetSize().GetWidth() : -1, -1), wxSUNKEN_BORDER, "panel"),
      mainWindow_(mainWindow),
      host_(host),
      router_(router) {
  if (router_ != nullptr) router_->addListener(this);
  SetFont(panelFont());

  outer_ = new wxBoxSizer(wxHORIZONTAL);
  table_ = new wxFlexGridSizer(7, 2, 0);
  // The text columns share spare width 2:2:3, so 70 spare pixels go out as 20, 20 and 30. The four
  // columns after them do not grow.
  table_->AddGrowableCol(0, 2);
  table_->AddGrowableCol(1, 2);
  table_->AddGrowableCol(2, 3);

  int headingHeight = 0;
  auto heading = [&](const char* text) {
    auto* label = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    label->SetFont(panelFont());
    headingHeight = std::max(headingHeight, label->GetBestSize().GetHeight());
    table_->Add(label, 0, wxEXPAND);
  };
  heading("Session");
  heading("Status");
  heading("Detail");
  // Seven cells fill one line of the table, so each spacer must be added in its turn, here and in
  // the rows below; one cell too few would shift everything after it.
  table_->Add(0, 0, 0, wxRIGHT, 5);
  heading("Test Progress");
  table_->Add(0, 0, 0, wxRIGHT, 5);
  heading("Overall Progress");

  for (std::size_t r = 0; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    for (auto& label : row.labels) {
      label = new wxStaticText(this, wxWindow::NewControlId(), wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE, "staticText");
      label->SetFont(panelFont());
      table_->Add(label, 0, wxEXPAND);
    }
    row.firstSpacer = table_->Add(0, 0, 0, wxRIGHT, 5);
    auto gauge = [&] {
      auto* g = new wxGauge(this, wxWindow::NewControlId(), StatusRowModel::kGaugeRange, wxDefaultPosition,
                            wxSize(kGaugeWidth, headingHeight), static_cast<long>(wxGA_HORIZONTAL) | wxNO_BORDER, wxDefaultValidator,
                            "gauge");
      table_->Add(g, 1, wxEXPAND);
      return g;
    };
    row.testGauge = gauge();
    row.secondSpacer = table_->Add(0, 0, 0, wxRIGHT, 5);
    row.overallGauge = gauge();

    wxWindow* widgets[] = {row.labels[0], row.labels[1], row.labels[2], row.testGauge, row.overallGauge};
    for (wxWindow* widget : widgets) {
      rowOfWidget_[widget->GetId()] = r;
      // Mouse events do not climb to the parent window, so each widget is bound by itself.
      widget->Bind(wxEVT_LEFT_DOWN, &ScriptStatusPanel::onClick, this);
    }
    showRow(r, false);
  }
  // Widgets that get no mouse events of their own leave the click to the panel.
  Bind(wxEVT_LEFT_DOWN, &ScriptStatusPanel::onPanelClick, this);

  scrollBar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL, wxDefaultValidator,
                               "scrollBar");
  scrollBar_->Hide();
  for (const auto& type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                           wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                           wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
    scrollBar_->Bind(type, &ScriptStatusPanel::onScroll, this);

  outer_->Add(table_, 1, wxEXPAND);
  outer_->Add(scrollBar_, 0, wxEXPAND);
  SetSizer(outer_);
}

ScriptStatusPanel::~ScriptStatusPanel() {
  if (router_ != nullptr) router_->removeListener(this);
}

wxStaticText* ScriptStatusPanel::label(std::size_t row, StatusRowModel::Column column) const {
  return row < rows_.size() && column < StatusRowModel::kColumnCount ? rows_[row].labels[column] : nullptr;
}

wxGauge* ScriptStatusPanel::testGauge(std::size_t row) const {
  return row < rows_.size() ? rows_[row].testGauge : nullptr;
}

wxGauge* ScriptStatusPanel::overallGauge(std::size_t row) const {
  return row < rows_.size() ? rows_[row].overallGauge : nullptr;
}

// Changes visibility alone; the caller lays out afterwards, once for all the rows it changed. The
// spacers go with the widgets so that a hidden row leaves nothing behind that the sizer would
// still count as shown.
void ScriptStatusPanel::showRow(std::size_t r, bool show) {
  Row& row = rows_[r];
  for (wxStaticText* label : row.labels) label->Show(show);
  row.firstSpacer->Show(show);
  row.testGauge->Show(show);
  row.secondSpacer->Show(show);
  row.overallGauge->Show(show);
}

// Does nothing for a row without a session. The colours are set along with the text, so a repaint
// also clears the marking of a row that lost the selection.
void ScriptStatusPanel::paintText(std::size_t r, StatusRowModel::Column column) {
  const std::optional<int> session = model_.rowSession(r);
  if (!session) return;
  const StatusRowModel::Entry* entry = model_.find(*session);
  if (entry == nullptr) return;
  wxStaticText* label = rows_[r].labels[column];
  const bool selected = model_.highlighted(r);
  label->SetForegroundColour(wxSystemSettings::GetColour(selected ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_WINDOWTEXT));
  label->SetBackgroundColour(wxSystemSettings::GetColour(selected ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_BTNFACE));
  // Shown as it is: an '&' in a script's text is no mnemonic.
  label->SetLabelText(toWxString(entry->texts[column]));
}

void ScriptStatusPanel::paintRow(std::size_t r) {
  const std::optional<int> session = model_.rowSession(r);
  if (!session) return;
  const StatusRowModel::Entry* entry = model_.find(*session);
  if (entry == nullptr) return;
  for (std::size_t c = 0; c < StatusRowModel::kColumnCount; ++c) paintText(r, static_cast<StatusRowModel::Column>(c));
  rows_[r].testGauge->SetValue(StatusRowModel::gaugePosition(entry->testProgress));
  rows_[r].overallGauge->SetValue(StatusRowModel::gaugePosition(entry->overallProgress));
}

void ScriptStatusPanel::layOutRows() {
  outer_->Layout();
  Layout();
}

void ScriptStatusPanel::resetScrollBar() {
  scrollBar_->SetScrollbar(0, StatusRowModel::scrollPage(), model_.scrollRange(), StatusRowModel::scrollPage(), true);
  // Showing or hiding the bar changes the width left for the table, so a change needs a new
  // layout.
  if (model_.scrollBarShown() != scrollBar_->IsShown()) {
    scrollBar_->Show(model_.scrollBarShown());
    layOutRows();
  }
  if (mainWindow_ != nullptr) mainWindow_->Layout();
}

// A known id is ignored. When the model gives the new session no row, just the scroll bar is
// brought up to date. Otherwise the row is shown and laid out before it is painted.
void ScriptStatusPanel::addSession(int id) {
  if (model_.find(id) != nullptr) return;
  const std::optional<std::size_t> row = model_.addSession(id);
  if (row) {
    showRow(*row, true);
    layOutRows();
  }
  resetScrollBar();
  if (row) paintRow(*row);
}

void ScriptStatusPanel::removeSession(int id) {
  if (model_.find(id) == nullptr) return;
  if (const std::optional<std::size_t> row = model_.removeSession(id)) {
    showRow(*row, false);
    layOutRows();
  }
  resetScrollBar();
}

// When the model returns false, neither the host nor the prompt hears of the call. The rows it
// lists are repainted before the host switches the session.
void ScriptStatusPanel::selectSession(int id) {
  std::vector<std::size_t> refreshed;
  if (!model_.select(id, refreshed)) return;
  for (const std::size_t row : refreshed) paintRow(row);
  if (host_ != nullptr) host_->selectSession(id);
  if (mainWindow_ != nullptr) {
    // Posted, not sent, so the focus moves after the current handler has returned.
    wxCommandEvent focus(wxEVT_MENU, kFocusPromptId);
    wxPostEvent(mainWindow_->GetEventHandler(), focus);
  }
}

void ScriptStatusPanel::selectRow(std::size_t row) {
  if (const std::optional<int> session = model_.rowSession(row)) selectSession(*session);
}

void ScriptStatusPanel::onClick(wxMouseEvent& event) {
  if (const auto it = rowOfWidget_.find(event.GetId()); it != rowOfWidget_.end()) selectRow(it->second);
  event.Skip();
}

void ScriptStatusPanel::onPanelClick(wxMouseEvent& event) {
  const wxPoint at = event.GetPosition();
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    // A hidden row may still hold an old position, so it must not take part.
    if (!rows_[r].labels[0]->IsShown()) continue;
    // The row's band: from its first label across the whole panel.
    const wxRect band = rows_[r].labels[0]->GetRect().Union(rows_[r].overallGauge->GetRect());
    // Both ends belong to the band: top 20 and height 14 match y from 20 to 33. The x position is
    // not looked at, so the gaps between the cells count too.
    if (at.y >= band.GetTop() && at.y <= band.GetBottom()) {
      selectRow(r);
      break;
    }
  }
  event.Skip();
}

void ScriptStatusPanel::onScroll(wxScrollEvent& event) {
  // A negative thumb position would turn into a huge index when cast to size_t.
  model_.scrollTo(static_cast<std::size_t>(std::max(scrollBar_->GetThumbPosition(), 0)));
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    // Each row is shown or hidden to match the moved window, and painting an empty row does
    // nothing; one layout after the loop serves them all.
    showRow(r, model_.rowSession(r).has_value());
    paintRow(r);
  }
  layOutRows();
  event.Skip();
}

int ScriptStatusPanel::OnZKVEvent(int eventId, const ConsoleEvent& event) {
  if (eventId < EVT_OVERALL_PROGRESS || eventId > EVT_DETAIL_TEXT) return 1;
  if (event.sessionId == kWakeUpSessionId) {
    wxWakeUpIdle();
    return 0;
  }
  std::optional<std::size_t> row;
  switch (eventId) {
    case EVT_OVERALL_PROGRESS:
      row = model_.setProgress(event.sessionId, false, event.number);
      break;
    case EVT_TEST_PROGRESS:
      row = model_.setProgress(event.sessionId, true, event.number);
      break;
    case EVT_SESSION_LABEL:
      row = model_.setText(event.sessionId, StatusRowModel::kSessionColumn, event.text);
      break;
    case EVT_STATUS_TEXT:
      row = model_.setText(event.sessionId, StatusRowModel::kStatusColumn, event.text);
      break;
    case EVT_DETAIL_TEXT:
      row = model_.setText(event.sessionId, StatusRowModel::kDetailColumn, event.text);
      break;
    default:
      break;
  }
  if (!row) return 0;
  // The text ids must follow the column order, since the last branch finds the column by
  // subtracting EVT_SESSION_LABEL from the id.
  const StatusRowModel::Entry* entry = model_.find(event.sessionId);
  if (eventId == EVT_OVERALL_PROGRESS)
    rows_[*row].overallGauge->SetValue(StatusRowModel::gaugePosition(entry->overallProgress));
  else if (eventId == EVT_TEST_PROGRESS)
    rows_[*row].testGauge->SetValue(StatusRowModel::gaugePosition(entry->testProgress));
  else
    paintText(*row, static_cast<StatusRowModel::Column>(eventId - EVT_SESSION_LABEL));
  return 0;
}
