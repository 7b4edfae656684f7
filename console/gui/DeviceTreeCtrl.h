// The device half of the device panel: the tree of the device descriptors that
// the GUI thread's device framework finds, and the drop target through which a
// script name dragged onto it runs in the first running session.
#pragma once

#include <wx/dnd.h>
#include <wx/treectrl.h>

class DeviceDescriptorView;
class DeviceSplitter;
class SessionManager;

class DeviceTreeCtrl : public wxTreeCtrl {
 public:
  // Adds the root "Devices", fills it from the GUI thread's descriptors and
  // installs its drop target.
  DeviceTreeCtrl(wxWindow* parent, wxWindow* mainWindow, SessionManager* sessions, DeviceSplitter* splitter,
                 wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);

  // Rebuilds the items under "Devices" from a descriptor tree (null: none).
  void fillTree(const DeviceDescriptorView* root);

 private:
  wxWindow* mainWindow_;
  SessionManager* sessions_;
  DeviceSplitter* splitter_;
};

class DnDDropTarget : public wxTextDropTarget {
 public:
  DnDDropTarget(DeviceTreeCtrl* tree, DeviceSplitter* splitter, SessionManager* sessions);

  // A script name dropped on an item: listed under the first session item and
  // run ("run \"<name>\"") in the lowest-numbered running session. A text that is
  // not a plain script name is refused.
  bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;

 private:
  DeviceTreeCtrl* tree_;
  DeviceSplitter* splitter_;
  SessionManager* sessions_;
};
