/*
 * Gets a verdict on one line from PromptRule and, unless it is Accepted, shows the refusal before
 * returning false.
 */
#include "console/gui/PromptCommandCheck.h"

#include <wx/msgdlg.h>

#include "console/core/PromptRule.h"

bool PromptCommandCheck::accept(wxWindow* parent, const std::string& line) {
  const PromptVerdict verdict = PromptRule::check(line);
  if (verdict == PromptVerdict::Accepted) return true;
  wxMessageBox(PromptRule::refusalText(verdict), wxEmptyString, wxOK | wxICON_INFORMATION, parent);
  return false;
}
