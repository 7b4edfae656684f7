// The grid under the tool bar that shows the current session's four information
// lists ("Device Info", "Next Command", "Command", "User Vars"), each as a name and
// a value column, refreshed twice a second while a prompt command runs.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include "console/core/InfoGridModel.h"

class SessionManager;
class SimpleGrid;

class SessionPanel : public wxPanel {
 public:
  static constexpr int kListCount = 4;
  static constexpr int kRefreshMilliseconds = 500;

  SessionPanel(wxWindow* mainWindow, SessionManager* sessions, int sessionId, const wxPoint& pos,
               const wxSize& size);
  ~SessionPanel() override;

  void setSession(int id);
  // Brings the grid up to the session's lists; a session without a running worker
  // leaves it as it is.
  void refresh();
  void startRefreshTimer();
  void stopRefreshTimer();

  int session() const { return sessionId_; }
  SimpleGrid* grid() const { return grid_; }
  bool refreshTimerRunning() const { return timer_.IsRunning(); }

  // Applies a model update to a grid: appends and recolours rows, writes the cells
  // (names in bold Swiss, values fixed-pitch, both of the given size) and deletes
  // the rows beyond. True when the row count changed.
  static bool applyUpdate(SimpleGrid& grid, const InfoGridModel::Update& update, int pointSize);

 private:
  void onSize(wxSizeEvent& event);
  void onTimer(wxTimerEvent& event);

  wxWindow* mainWindow_;
  SessionManager* sessions_;
  int sessionId_;
  wxTimer timer_;
  SimpleGrid* grid_ = nullptr;
  InfoGridModel model_{kListCount};
};
