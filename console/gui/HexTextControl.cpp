/*
 * Passes typed and pasted characters through HexKeyFilter under the current mode. Text set by the
 * constructor or SetValue does not take this path.
 */
#include "console/gui/HexTextControl.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "console/core/HexKeyFilter.h"

HexTextControl::HexTextControl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name) {
  Bind(wxEVT_CHAR, &HexTextControl::onChar, this);
  Bind(wxEVT_TEXT_PASTE, &HexTextControl::onPaste, this);
}

// Judged by the character a key produces, so a shifted key counts as its symbol.
void HexTextControl::onChar(wxKeyEvent& event) {
  const wxChar character = event.GetUnicodeKey();
  // Skip lets the text control handle the key; without it the key is swallowed.
  if (character == WXK_NONE || HexKeyFilter::allows(mode_, static_cast<char32_t>(character))) event.Skip();
}

// The event is not skipped, so the control's own paste does not run and only the filtered text
// goes in, replacing any selection. A clipboard that cannot be opened or holds no text changes
// nothing.
void HexTextControl::onPaste(wxClipboardTextEvent& /*event*/) {
  wxString text;
  if (wxTheClipboard->Open()) {
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) text = data.GetText();
    }
    wxTheClipboard->Close();
  }
  std::u32string characters;
  for (const wxUniChar c : text) characters += static_cast<char32_t>(c.GetValue());
  wxString kept;
  for (char32_t c : HexKeyFilter::filter(mode_, characters)) kept += wxUniChar(static_cast<wxUint32>(c));
  if (!kept.empty()) WriteText(kept);
}
