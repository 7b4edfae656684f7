/*
 * Keeps the child panels of a split view in step with its two panes. The message panel is made in
 * the constructor and exists from then on, while the device and plug-in panels come and go, a null
 * pointer meaning closed. When the split changes, the base class runs first, because the panels
 * are then sized from the client areas it has just set.
 */
#include "console/gui/UserViewPanel.h"

#include <algorithm>

#include "console/gui/DevicePanel.h"
#include "console/gui/MessagePanel.h"
#include "console/gui/PluginPanel.h"

namespace {

// The left-pane panels leave the sash its few pixels.
wxSize leftPanelSize(const wxWindow* pane) {
  // The floor of 0 matters for narrow panes: a width of 2 gives 2 - 3 = -1, which wxWidgets would
  // read as the default size.
  const wxSize client = pane->GetClientSize();
  return wxSize(std::max(0, client.GetWidth() - 3), std::max(0, client.GetHeight()));
}

}  // namespace

UserViewPanel::UserViewPanel(wxWindow* mainWindow, MessageSplitterHost* messageHost, SessionManager* sessions,
                             ZKVEventRouter* router, ScriptStatusPanel* statusPanel, int orientation,
                             int sessionId, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : Splitter(mainWindow, orientation, id, pos, size, wxSUNKEN_BORDER),
      mainWindow_(mainWindow),
      messageHost_(messageHost),
      sessions_(sessions),
      router_(router),
      statusPanel_(statusPanel),
      sessionId_(sessionId) {
  // Inside a constructor this virtual call runs this class's own version, even when a derived
  // class overrides it.
  createMessagePanel();
}

void UserViewPanel::setSession(int id) {
  sessionId_ = id;
  if (messagePanel_ != nullptr) messagePanel_->setSession(id);
}

void UserViewPanel::showDevicePanel() {
  closeDevicePanel();
  devicePanel_ = new DevicePanel(firstPane(), mainWindow_, sessions_, SplitModel::kVertical, wxID_ANY,
                                 wxPoint(0, 0), leftPanelSize(firstPane()));
  devicePanel_->setSplitPercent(kDeviceSplit);
}

void UserViewPanel::closeDevicePanel() {
  if (devicePanel_ == nullptr) return;
  devicePanel_->Destroy();
  // Cleared at once, since fitLeftPanels and the next close test this pointer and would otherwise
  // reach a destroyed panel.
  devicePanel_ = nullptr;
}

void UserViewPanel::showPluginPanel() {
  closePluginPanel();
  pluginPanel_ = new PluginPanel(firstPane(), mainWindow_, sessions_, SplitModel::kVertical, wxID_ANY,
                                 wxPoint(0, 0), leftPanelSize(firstPane()));
  pluginPanel_->setSplitPercent(0);
}

void UserViewPanel::closePluginPanel() {
  if (pluginPanel_ == nullptr) return;
  pluginPanel_->Destroy();
  pluginPanel_ = nullptr;
}

void UserViewPanel::createMessagePanel() {
  if (messagePanel_ != nullptr) messagePanel_->Destroy();
  // Global messages above, the shown session's below.
  messagePanel_ = new MessagePanel(secondPane(), messageHost_, router_, statusPanel_, SplitModel::kHorizontal,
                                   wxID_ANY, wxPoint(0, 0), secondPane()->GetClientSize());
  // The panel's constructor is not given the session, so a replacement has to be told which one is
  // shown.
  messagePanel_->setSession(sessionId_);
  messagePanel_->setSplitPercent(kMessageSplit);
}

// First and second do not follow the screen order: the session window cleared here lies below the
// global one.
void UserViewPanel::clearFirstMessages() { messagePanel_->clearSessionWindow(); }

void UserViewPanel::clearSecondMessages() { messagePanel_->clearGlobalWindow(); }

void UserViewPanel::passToMessagePanel(MessageLineBuffer& buffer) { messagePanel_->showSessionBuffer(buffer); }

void UserViewPanel::setSplitPercent(int percent) {
  Splitter::setSplitPercent(percent);
  if (messagePanel_ != nullptr) {
    messagePanel_->SetSize(secondPane()->GetClientSize());
    // The -1 makes the message panel re-apply its own split; the percentage passed in belongs to
    // this splitter alone.
    messagePanel_->setSplitPercent(-1);
  }
  fitLeftPanels();
}

void UserViewPanel::onSashDragged(wxSashEvent& event) {
  Splitter::onSashDragged(event);
  fitLeftPanels();
}

// Showing one panel does not close the other, so each is tested and fitted by itself.
void UserViewPanel::fitLeftPanels() {
  if (devicePanel_ != nullptr) {
    devicePanel_->SetSize(leftPanelSize(firstPane()));
    devicePanel_->setSplitPercent(-1);
  }
  if (pluginPanel_ != nullptr) {
    pluginPanel_->SetSize(leftPanelSize(firstPane()));
    pluginPanel_->setSplitPercent(-1);
  }
}
