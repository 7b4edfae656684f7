/*
 * Hands a dropped text to ScriptDropReader and appends what it returns to the message window.
 */
#include "console/gui/GlobalWindowDropTarget.h"

#include "console/core/ScriptDropReader.h"
#include "console/gui/WxLatin1.h"

GlobalWindowDropTarget::GlobalWindowDropTarget(wxTextCtrl* globalWindow) : globalWindow_(globalWindow) {}

GlobalWindowDropTarget::GlobalWindowDropTarget(wxTextCtrl* globalWindow, const FileFinder& finder)
    : globalWindow_(globalWindow), finder_(finder) {}

bool GlobalWindowDropTarget::OnDropText(wxCoord, wxCoord, const wxString& text) {
  const ScriptDropReader::Result result = ScriptDropReader(finder_).read(toBytes(text));
  // Acceptance and output are separate: an accepted drop with no text, or without a window, still
  // returns true but appends nothing.
  if (result.accepted && !result.text.empty() && globalWindow_ != nullptr)
    globalWindow_->AppendText(toWxString(result.text));
  return result.accepted;
}
