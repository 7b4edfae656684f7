// The panel of an information frame: the "User Vars" list of one session as a
// two-column grid, refreshed every 500 ms while the frame is open. When the grid's
// content height changes the panel tells its frame with a menu command (id 255)
// that carries the new height.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include "console/core/InfoGridModel.h"

class SessionManager;
class SimpleGrid;

class InfoPanel : public wxPanel {
 public:
  static constexpr int kUserVarsList = 3;
  static constexpr int kColumnWidth = 93;
  static constexpr int kContentHeightCommand = 255;
  static constexpr int kRefreshMilliseconds = 500;

  InfoPanel(wxWindow* frame, SessionManager* sessions, int sessionId, wxWindowID id, const wxPoint& pos,
            const wxSize& size);
  ~InfoPanel() override;

  void refresh();
  int contentWidth() const;
  int contentHeight() const;
  // The grid a little larger than the panel, so its scroll bars fall outside.
  void fitGrid();
  void stopTimer() { timer_.Stop(); }

  SimpleGrid* grid() const { return grid_; }
  bool timerRunning() const { return timer_.IsRunning(); }

 private:
  void onPaint(wxPaintEvent& event);
  void onTimer(wxTimerEvent& event);

  wxWindow* frame_;
  SessionManager* sessions_;
  int sessionId_;
  wxTimer timer_;
  SimpleGrid* grid_ = nullptr;
  InfoGridModel model_{1};
  int reportedHeight_ = 0;
};
