// The two message windows in one split view: the global window (first pane) with
// the global messages of every session and of the console, and the session window
// (second pane) with the messages of the session selected in the session status
// panel. Listens to the event router for the display events 2000-2005.
//
// Session lines go into the session window's model at once: the shown session's
// worker puts them there itself, under the model's lock (that is what lets the
// waiting worker go on without a round through the GUI thread), and display 2001
// tells the GUI thread to redraw. The text control follows the model in batches,
// from a short timer, so GTK lays the window out once per batch rather than once
// per line. Showing or resizing the window and the end of a command bring it up to
// date at once.
#pragma once

#include <wx/textctrl.h>
#include <wx/timer.h>

#include <mutex>
#include <string>

#include "console/core/MessageWindowText.h"
#include "console/core/ZKVEventRouter.h"
#include "console/gui/Splitter.h"

class MessageLineBuffer;
class MessageSplitterHost;
class ScriptStatusPanel;

class MessageSplitter : public Splitter, public ZKVEventParent, public SessionLineTaker {
 public:
  // The router must outlive the splitter: the splitter takes itself off the
  // router's list when it is destroyed.
  MessageSplitter(wxWindow* parent, MessageSplitterHost* mainWindow, ZKVEventRouter* router,
                  ScriptStatusPanel* statusPanel, int orientation, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~MessageSplitter() override;

  // -1 re-applies the stored percentage.
  void setSplitPercent(int percent) override;
  virtual void buildSessionWindow();
  virtual void buildGlobalWindow();
  // Appends a session line: every piece after a carriage return overwrites the
  // beginning of the window's last line, as on a terminal.
  virtual void appendSessionText(const std::string& text);

  // Handles 2000-2005 (0); every other id is not handled (1).
  int OnZKVEvent(int eventId, const ConsoleEvent& event) override;
  // On the worker's thread, for the session the window shows.
  void takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped) override;
  void clearSessionLines(int sessionId) override;

  // Brings the session window's control up to date with its model now.
  void flushPendingText();

  // Repaints the session window from a session's buffer, scrolled to the end.
  void showSessionBuffer(MessageLineBuffer& buffer);
  void clearSessionWindow();
  void clearGlobalWindow();
  void setSession(int id);
  // The session the session window shows: the status panel's selection.
  int shownSession() const;

  wxTextCtrl* globalWindow() const { return globalWindow_; }
  wxTextCtrl* sessionWindow() const { return sessionWindow_; }
  // A copy of the session window's lines as the splitter keeps them (what the
  // control shows once it is up to date).
  SessionWindowLines sessionLines() const;

 private:
  void onGlobalMessage(const ConsoleEvent& event);
  void onSessionMessage(const ConsoleEvent& event);
  void removeFirstSessionLine();
  // The control lags behind the model: the timer brings it along soon.
  void scheduleFlush();
  // The session whose worker may fill the model: the one shown.
  void followShownSession();
  // Moves the buffer's pending lines into the model; linesMutex_ is held.
  void takeLinesLocked(MessageLineBuffer& buffer);

  MessageSplitterHost* mainWindow_;
  ZKVEventRouter* router_;
  ScriptStatusPanel* statusPanel_;
  wxTextCtrl* globalWindow_ = nullptr;
  wxTextCtrl* sessionWindow_ = nullptr;
  // The model and the session its workers may fill, shared with that worker.
  mutable std::mutex linesMutex_;
  SessionWindowLines sessionLines_;  // what the session window shows
  int owner_ = 0;
  wxTimer flushTimer_;
  int lastGlobalSender_ = -2;
  int session_ = 0;
};
