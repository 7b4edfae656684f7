/*
 * Builds a fixed-size window around one session's panel and keeps the window's client area equal
 * to the panel's content size. The size is measured once at construction; later the panel reports
 * a new height through a menu event, and relayout applies it to both. Every way of closing ends in
 * onClose, which stops the panel's timer, reports to the main window once and then destroys the
 * frame.
 */
#include "console/app/MyInfoFrame.h"

#include <wx/menu.h>

#include "console/gui/InfoPanel.h"
#include "console/app/MyFrame.h"

MyInfoFrame::MyInfoFrame(MyFrame* mainWindow, SessionManager* sessions, int sessionId)
    : wxFrame(nullptr, wxID_ANY, "Information Panel", wxPoint(0, 0), wxSize(0, 0),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxSTAY_ON_TOP | wxCLIP_CHILDREN, "frame"),
      mainWindow_(mainWindow),
      sessionId_(sessionId) {
  auto* file = new wxMenu;
  file->Append(wxID_CLOSE, "&Close", "");
  auto* view = new wxMenu;
  view->AppendCheckItem(kAlwaysOnTopCommand, "&Always On Top", "");
  view->Append(kRaiseCommand, "&Raise ZKV", "");
  menuBar_ = new wxMenuBar;
  menuBar_->Append(file, "&File");
  menuBar_->Append(view, "&View");
  SetMenuBar(menuBar_);
  // The frame is created with wxSTAY_ON_TOP, so the item has to start checked to match.
  menuBar_->Check(kAlwaysOnTopCommand, true);

  Bind(wxEVT_CLOSE_WINDOW, &MyInfoFrame::onClose, this);
  Bind(wxEVT_MENU, &MyInfoFrame::onCloseMenu, this, wxID_CLOSE);
  Bind(wxEVT_MENU, &MyInfoFrame::onRaise, this, kRaiseCommand);
  Bind(wxEVT_MENU, &MyInfoFrame::onAlwaysOnTop, this, kAlwaysOnTopCommand);
  Bind(wxEVT_MENU, &MyInfoFrame::onContentHeight, this, InfoPanel::kContentHeightCommand);

  panel_ = new InfoPanel(this, sessions, sessionId, wxID_ANY, wxDefaultPosition, wxDefaultSize);
  SetTitle(wxString::Format("Session %d - Information Panel", sessionId));

  // The panel is filled before it is measured, and relayout comes last because it uses the stored
  // sizes.
  panel_->refresh();
  contentWidth_ = panel_->contentWidth();
  contentHeight_ = panel_->contentHeight();
  SetClientSize(contentWidth_, contentHeight_);
  relayout();
}

// The panel is a child that the base class destroys later, so the pointer is still valid here.
MyInfoFrame::~MyInfoFrame() { stopTimer(); }

void MyInfoFrame::stopTimer() {
  if (panel_ != nullptr) panel_->stopTimer();
}

void MyInfoFrame::refresh() {
  if (panel_ != nullptr) panel_->refresh();
  relayout();
}

void MyInfoFrame::closeFrame(bool force) {
  stopTimer();
  Close(force);
}

void MyInfoFrame::relayout() {
  if (panel_ == nullptr) return;
  panel_->SetSize(contentWidth_, contentHeight_);
  SetClientSize(contentWidth_, contentHeight_);
  panel_->fitGrid();
}

void MyInfoFrame::onClose(wxCloseEvent& /*event*/) {
  stopTimer();
  // Reported before Destroy, while the pointer is still good for the main window's list. Clearing
  // mainWindow_ afterwards keeps a second close event from reporting again.
  if (mainWindow_ != nullptr) mainWindow_->infoFrameClosed(this);
  mainWindow_ = nullptr;
  Destroy();
}

void MyInfoFrame::onCloseMenu(wxCommandEvent& /*event*/) { Close(true); }

void MyInfoFrame::onRaise(wxCommandEvent& /*event*/) {
  if (mainWindow_ != nullptr) mainWindow_->Raise();
}

void MyInfoFrame::onAlwaysOnTop(wxCommandEvent& /*event*/) {
  // Only the one style bit is set or cleared; the others are carried over from the current style.
  const long style = GetWindowStyleFlag();
  if (menuBar_->IsChecked(kAlwaysOnTopCommand))
    SetWindowStyleFlag(style | wxSTAY_ON_TOP);
  else
    SetWindowStyleFlag(style & ~static_cast<long>(wxSTAY_ON_TOP));
  Refresh();
}

void MyInfoFrame::onContentHeight(wxCommandEvent& event) {
  // The new height travels in the event's integer; the width stays as measured in the constructor.
  contentHeight_ = event.GetInt();
  relayout();
}
