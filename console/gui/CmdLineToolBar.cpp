/*
 * Lays out the label and the prompt in one row and passes text and focus on to the prompt. The
 * proportions 0 and 1 give all spare width to the prompt.
 */
#include "console/gui/CmdLineToolBar.h"

#include <wx/sizer.h>

#include "console/gui/CommandPromptControl.h"
#include "console/gui/WxLatin1.h"

CmdLineToolBar::CmdLineToolBar(wxWindow* parent, CommandPromptHost* mainWindow, wxWindowID id, const wxPoint& pos,
                               const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER | wxFULL_REPAINT_ON_RESIZE, "panel") {
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  label_ = new wxStaticText(this, wxID_ANY, "CMD:", wxDefaultPosition, wxDefaultSize, 0, "staticText");
  prompt_ = new CommandPromptControl(this, mainWindow);
  prompt_->Disable();
  sizer->Add(label_, 0, wxEXPAND);
  sizer->Add(prompt_, 1, wxEXPAND);
  SetSizer(sizer);
}

// ChangeValue sends no text event, and the prompt's recalled flag stays as it was.
void CmdLineToolBar::setText(const std::string& text) { prompt_->ChangeValue(toWxString(text)); }

void CmdLineToolBar::focusPrompt() { prompt_->SetFocus(); }
