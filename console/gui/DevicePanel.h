// The device panel, the left-hand view the user opens on demand, and its nest of
// splitters:
//   DevicePanel   -> ScriptSplitter (side by side, 50 %)
//   ScriptSplitter: DeviceSplitter | ScriptTreeCtrl
//   DeviceSplitter (above each other, 30 %): SessionTreeCtrl / DeviceTreeCtrl
// The whole nest is built anew each time the panel is shown. Each pane holds one
// view, which the pane keeps fitted beside its sash.
#pragma once

#include <wx/panel.h>

#include "console/gui/Splitter.h"

class DeviceSplitter;
class DeviceTreeCtrl;
class ScriptTreeCtrl;
class SessionManager;
class SessionTreeCtrl;

class ScriptSplitter : public Splitter {
 public:
  static constexpr wxWindowID kScriptTreeId = 1011;

  ScriptSplitter(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                 wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);

  ScriptTreeCtrl* scriptTree() const { return scriptTree_; }
  DeviceSplitter* deviceSplitter() const { return deviceSplitter_; }

 private:
  ScriptTreeCtrl* scriptTree_ = nullptr;
  DeviceSplitter* deviceSplitter_ = nullptr;
};

class DeviceSplitter : public Splitter {
 public:
  DeviceSplitter(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
                 wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);

  // Lists a dropped script name under the first session item and expands it.
  void addDroppedScript(const wxString& text);

  SessionTreeCtrl* sessionTree() const { return sessionTree_; }
  DeviceTreeCtrl* deviceTree() const { return deviceTree_; }

 private:
  SessionTreeCtrl* sessionTree_ = nullptr;
  DeviceTreeCtrl* deviceTree_ = nullptr;
};

class DevicePanel : public wxPanel {
 public:
  DevicePanel(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, int orientation,
              wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Fits the splitter to the panel and applies the percentage (-1: the stored one).
  void setSplitPercent(int percent);

  ScriptSplitter* scriptSplitter() const { return scriptSplitter_; }

 private:
  ScriptSplitter* scriptSplitter_ = nullptr;
};
