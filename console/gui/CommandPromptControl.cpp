#include "console/gui/CommandPromptControl.h"

#include <wx/font.h>

#include "console/gui/CommandPromptHost.h"
#include "console/core/PromptCompletion.h"
#include "console/core/PromptRecall.h"
#include "console/gui/WxLatin1.h"

namespace {

// Key codes from here on are function, navigation and modifier keys.
constexpr int kFirstSpecialKey = 300;

}  // namespace

// Tab is taken by the prompt itself (wxTE_PROCESS_TAB): it completes a name and
// neither moves the focus nor inserts a tab.
CommandPromptControl::CommandPromptControl(wxWindow* parent, CommandPromptHost* mainWindow, wxWindowID id)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB,
                 wxDefaultValidator, "text"),
      mainWindow_(mainWindow) {
  SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  Bind(wxEVT_CHAR, &CommandPromptControl::onChar, this);
  Bind(wxEVT_KEY_DOWN, &CommandPromptControl::onKeyDown, this);
  Bind(wxEVT_TEXT_ENTER, &CommandPromptControl::onEnter, this, GetId());
}

void CommandPromptControl::show(const std::string& line) {
  ChangeValue(toWxString(line));
  SetInsertionPointEnd();
  recalled_ = true;
}

void CommandPromptControl::onKeyDown(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  if (code == WXK_ESCAPE) {
    ChangeValue(wxEmptyString);
    SetInsertionPointEnd();
    if (mainWindow_ != nullptr) mainWindow_->resetPromptHistory();
    recalled_ = false;
  } else if (code == WXK_UP || code == WXK_DOWN) {
    if (mainWindow_ != nullptr) {
      if (code == WXK_UP)
        show(PromptRecall::up(toBytes(GetValue()), recalled_, [this] { return mainWindow_->previousPromptHistory(); }));
      else
        show(PromptRecall::down([this] { return mainWindow_->nextPromptHistory(); }));
    }
    // Not passed on: the arrow keys would move the focus out of a one-line control.
    return;
  } else if (code < kFirstSpecialKey) {
    recalled_ = false;
  }
  event.Skip();
}

void CommandPromptControl::onChar(wxKeyEvent& event) {
  if (event.GetKeyCode() != WXK_TAB) {
    event.Skip();
    return;
  }
  if (mainWindow_ == nullptr) return;
  const auto text = PromptCompletion::complete(
      toBytes(GetValue()), [this](const std::string& word) { return mainWindow_->completePromptWord(word); });
  if (!text) return;
  ChangeValue(toWxString(*text));
  SetInsertionPointEnd();
}

void CommandPromptControl::onEnter(wxCommandEvent& event) {
  const std::string line = toBytes(GetValue());
  if (mainWindow_ != nullptr) {
    mainWindow_->addPromptHistory(line);
    mainWindow_->submitPromptLine(line);
  }
  event.Skip();
}
