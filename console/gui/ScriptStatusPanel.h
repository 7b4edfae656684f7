// The table at the top of the main window with one row per session: the
// "Session", "Status" and "Detail" texts and the "Test Progress" and "Overall
// Progress" gauges, which each session's script fills through the event router
// (2006-2010). Eight rows are shown; with more sessions a scroll bar moves a window
// over the session list. The current session's row is highlighted, and a click on a
// row makes its session the current one.
#pragma once

#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <array>
#include <map>

#include "console/core/StatusRowModel.h"
#include "console/core/ZKVEventRouter.h"

class ScriptStatusPanelHost;

class ScriptStatusPanel : public wxPanel, public ZKVEventParent {
 public:
  // The menu command the panel posts to the main window after a selection, which
  // gives the command prompt the focus.
  static constexpr int kFocusPromptId = 259;

  // A child of the main window, as wide as it. The router must outlive the panel:
  // the panel takes itself off the router's list when it is destroyed.
  ScriptStatusPanel(wxWindow* mainWindow, ScriptStatusPanelHost* host, ZKVEventRouter* router);
  ~ScriptStatusPanel() override;

  void addSession(int id);
  void removeSession(int id);
  // Does nothing for an id that is not in the table.
  void selectSession(int id);
  int selectedSession() const { return model_.selectedSession(); }

  // Handles 2006-2010 (0); every other id is not handled (1).
  int OnZKVEvent(int eventId, const ConsoleEvent& event) override;

  const StatusRowModel& model() const { return model_; }
  wxScrollBar* scrollBar() const { return scrollBar_; }
  wxStaticText* label(std::size_t row, StatusRowModel::Column column) const;
  wxGauge* testGauge(std::size_t row) const;
  wxGauge* overallGauge(std::size_t row) const;

 private:
  struct Row {
    std::array<wxStaticText*, StatusRowModel::kColumnCount> labels{};
    wxSizerItem* firstSpacer = nullptr;
    wxGauge* testGauge = nullptr;
    wxSizerItem* secondSpacer = nullptr;
    wxGauge* overallGauge = nullptr;
  };

  void showRow(std::size_t row, bool show);
  void paintText(std::size_t row, StatusRowModel::Column column);
  void paintRow(std::size_t row);
  void resetScrollBar();
  void layOutRows();
  void onClick(wxMouseEvent& event);
  void onPanelClick(wxMouseEvent& event);
  void onScroll(wxScrollEvent& event);
  void selectRow(std::size_t row);

  wxWindow* mainWindow_;
  ScriptStatusPanelHost* host_;
  ZKVEventRouter* router_;
  StatusRowModel model_;
  std::array<Row, StatusRowModel::kRowCount> rows_{};
  std::map<wxWindowID, std::size_t> rowOfWidget_;
  wxBoxSizer* outer_ = nullptr;
  wxFlexGridSizer* table_ = nullptr;
  wxScrollBar* scrollBar_ = nullptr;
};
