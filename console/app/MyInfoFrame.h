// A small stay-on-top window with the "User Vars" list of one session. The main
// window opens it for the current session and keeps a list of the open ones; the
// frame takes itself off that list when it closes.
#pragma once

#include <wx/frame.h>

class InfoPanel;
class MyFrame;
class SessionManager;
class wxMenuBar;

class MyInfoFrame : public wxFrame {
 public:
  static constexpr int kAlwaysOnTopCommand = 2001;
  static constexpr int kRaiseCommand = 2002;

  MyInfoFrame(MyFrame* mainWindow, SessionManager* sessions, int sessionId);
  ~MyInfoFrame() override;

  void refresh();
  // Stops the refresh and closes the window through the normal close event.
  virtual void closeFrame(bool force);
  // The main window goes first: the frame no longer reports its closing.
  void detachMainWindow() { mainWindow_ = nullptr; }

  int session() const { return sessionId_; }
  InfoPanel* panel() const { return panel_; }
  int contentWidth() const { return contentWidth_; }
  int contentHeight() const { return contentHeight_; }

 private:
  void relayout();
  void onClose(wxCloseEvent& event);
  void onCloseMenu(wxCommandEvent& event);
  void onRaise(wxCommandEvent& event);
  void onAlwaysOnTop(wxCommandEvent& event);
  void onContentHeight(wxCommandEvent& event);
  void stopTimer();

  MyFrame* mainWindow_;
  int sessionId_;
  wxMenuBar* menuBar_ = nullptr;
  InfoPanel* panel_ = nullptr;
  int contentWidth_ = 0;
  int contentHeight_ = 0;
};
