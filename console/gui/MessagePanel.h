// The panel that the session views place in the main window: it holds the
// MessageSplitter with the global and the session message window and keeps it
// filling the panel.
#pragma once

#include <wx/panel.h>

class MessageLineBuffer;
class MessageSplitter;
class MessageSplitterHost;
class ScriptStatusPanel;
class ZKVEventRouter;

class MessagePanel : public wxPanel {
 public:
  MessagePanel(wxWindow* parent, MessageSplitterHost* mainWindow, ZKVEventRouter* router,
               ScriptStatusPanel* statusPanel, int orientation, wxWindowID id = wxID_ANY,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  void clearSessionWindow();
  void clearGlobalWindow();
  // Repaints the session window from a session's buffer (another session shown).
  void showSessionBuffer(MessageLineBuffer& buffer);
  // Brings the session window's text up to date at once (it follows in batches).
  void flushPendingText();
  void setSession(int id);
  // Sizes the splitter to the panel, then applies the percentage (-1: the stored one).
  void setSplitPercent(int percent);

  MessageSplitter* splitter() const { return splitter_; }

 private:
  void onSize(wxSizeEvent& event);

  MessageSplitter* splitter_ = nullptr;
};
