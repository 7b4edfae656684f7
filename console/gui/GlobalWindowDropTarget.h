// Drop target of the message area: a script name dropped on it is looked up
// through the script search path and its lines are listed in the global message
// window. Only plain file names are taken; a dropped path is refused.
#pragma once

#include <wx/dnd.h>
#include <wx/textctrl.h>

#include "config/FileFinder.h"

class GlobalWindowDropTarget : public wxTextDropTarget {
 public:
  // Searches with the process-wide configuration.
  explicit GlobalWindowDropTarget(wxTextCtrl* globalWindow);
  GlobalWindowDropTarget(wxTextCtrl* globalWindow, const FileFinder& finder);

  // True when the drop is accepted: an empty text (nothing shown) or a listed file.
  bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;

 private:
  wxTextCtrl* globalWindow_;
  FileFinder finder_;
};
