// The central view of the main window: a side-by-side splitter whose right pane
// always holds the message panel of the shown session, and whose left pane holds,
// on the user's request, the device panel or the plug-in panel.
#pragma once

#include "console/gui/Splitter.h"

class DevicePanel;
class MessageLineBuffer;
class MessagePanel;
class MessageSplitterHost;
class PluginPanel;
class ScriptStatusPanel;
class SessionManager;
class ZKVEventRouter;

class UserViewPanel : public Splitter {
 public:
  static constexpr int kMessageSplit = 75;
  static constexpr int kDeviceSplit = 50;

  UserViewPanel(wxWindow* mainWindow, MessageSplitterHost* messageHost, SessionManager* sessions,
                ZKVEventRouter* router, ScriptStatusPanel* statusPanel, int orientation, int sessionId,
                wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

  virtual void setSession(int id);
  // Replaces any device panel by a new one in the left pane.
  virtual void showDevicePanel();
  virtual void closeDevicePanel();
  virtual void showPluginPanel();
  virtual void closePluginPanel();
  // Replaces the message panel by a new one in the right pane.
  virtual void createMessagePanel();
  // The session message window.
  virtual void clearFirstMessages();
  // The global message window.
  virtual void clearSecondMessages();
  // Repaints the session message window from a session's buffer.
  virtual void passToMessagePanel(MessageLineBuffer& buffer);

  // Applies the split, then fits and re-splits every panel to its pane.
  void setSplitPercent(int percent) override;
  // A dragged sash: the left-pane panels follow (the message panel follows its pane).
  void onSashDragged(wxSashEvent& event) override;

  int session() const { return sessionId_; }
  MessagePanel* messagePanel() const { return messagePanel_; }
  DevicePanel* devicePanel() const { return devicePanel_; }
  PluginPanel* pluginPanel() const { return pluginPanel_; }

 private:
  void fitLeftPanels();

  wxWindow* mainWindow_;
  MessageSplitterHost* messageHost_;
  SessionManager* sessions_;
  ZKVEventRouter* router_;
  ScriptStatusPanel* statusPanel_;
  int sessionId_;
  MessagePanel* messagePanel_ = nullptr;
  DevicePanel* devicePanel_ = nullptr;
  PluginPanel* pluginPanel_ = nullptr;
};
