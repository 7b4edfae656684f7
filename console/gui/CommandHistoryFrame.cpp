/*
 * Connects the menus of the command-history window to its panel, which holds the rows and does the
 * searching, filtering and saving. The constructor builds the menus first, then the panel, and
 * takes the Find dialog's column list from the panel's columns. Menu choices arrive in onMenu. An
 * accepted Find is remembered in lastColumn_, lastComparison_ and lastText_, so that Find Next can
 * repeat it without a dialog.
 */
#include "console/gui/CommandHistoryFrame.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "console/core/CommandHistoryLayout.h"
#include "console/gui/CmdHistoryPanel.h"
#include "console/gui/CommandHistorySearch.h"
#include "console/gui/WxLatin1.h"

CommandHistoryFrame::CommandHistoryFrame(SessionManager* sessions, int sessionId, std::uint64_t frequency)
    : wxFrame(nullptr, wxID_ANY, "Command History", wxDefaultPosition, wxSize(600, 600), wxDEFAULT_FRAME_STYLE,
              "frame") {
  buildMenus();
  // The panel is laid out for the window's full size.
  panel_ = new CmdHistoryPanel(this, sessions, sessionId, wxID_ANY, wxDefaultPosition, GetSize(), frequency);
  columnChoices_.emplace_back("ALL");
  std::vector<CommandHistoryColumn> columns;
  panel_->setColumns(columns);
  for (const CommandHistoryColumn& column : columns) columnChoices_.push_back(column.title);

  // Only Exit stays enabled without a history: Find Next and the View flags go straight to the
  // panel, with no hasHistory test of their own.
  if (!panel_->hasHistory()) {
    wxMenuBar* bar = GetMenuBar();
    for (const int id : {ids_.saveText, ids_.find, ids_.findNext, ids_.hbaCommands, ids_.channelCommands,
                         ids_.targetCommands})
      bar->Enable(id, false);
  }
}

void CommandHistoryFrame::buildMenus() {
  ids_.saveText = NewControlId();
  ids_.exit = NewControlId();
  ids_.find = NewControlId();
  ids_.findNext = NewControlId();
  ids_.hbaCommands = NewControlId();
  ids_.channelCommands = NewControlId();
  ids_.targetCommands = NewControlId();

  auto* file = new wxMenu;
  file->Append(ids_.saveText, "&Save Text");
  file->Append(ids_.exit, "E&xit");
  auto* edit = new wxMenu;
  edit->Append(ids_.find, "&Find");
  edit->Append(ids_.findNext, "Find Next");
  auto* view = new wxMenu;
  view->AppendCheckItem(ids_.hbaCommands, "HBA Commands");
  view->AppendCheckItem(ids_.channelCommands, "Channel Commands");
  view->AppendCheckItem(ids_.targetCommands, "Target Commands");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(edit, "&Edit");
  bar->Append(view, "&View");
  SetMenuBar(bar);
  // Must agree with the panel's starting flags, where only Target is shown. Check sends no menu
  // event, so the panel, which is not built yet, is not needed here.
  view->Check(ids_.targetCommands, true);
  Bind(wxEVT_MENU, &CommandHistoryFrame::onMenu, this);
}

void CommandHistoryFrame::onMenu(wxCommandEvent& event) {
  const int id = event.GetId();
  if (id == ids_.saveText) {
    onSaveText();
  } else if (id == ids_.exit) {
    Close();
  } else if (id == ids_.find) {
    onFind();
  } else if (id == ids_.findNext) {
    // Before the first accepted Find the criteria are still column -1 and two empty strings.
    panel_->find(lastColumn_, lastComparison_, lastText_, true);
  } else if (id == ids_.hbaCommands || id == ids_.channelCommands || id == ids_.targetCommands) {
    const HistoryRecordKind kind = id == ids_.hbaCommands       ? HistoryRecordKind::Hba
                                   : id == ids_.channelCommands ? HistoryRecordKind::Channel
                                                                : HistoryRecordKind::Target;
    // The toolkit flips the check mark before it sends the event, so IsChecked already gives the
    // new state.
    panel_->setKindShown(kind, GetMenuBar()->IsChecked(id));
  } else {
    event.Skip();
  }
}

void CommandHistoryFrame::onFind() {
  if (!panel_->hasHistory()) return;
  CommandHistorySearch dialog(this, columnChoices_);
  if (dialog.ShowModal() != wxID_OK) return;
  lastComparison_ = dialog.comparison();
  lastText_ = dialog.searchText();
  // The dialog gives the column as text; it is looked up in the same list that filled the dialog.
  lastColumn_ = command_history::columnChoiceIndex(columnChoices_, dialog.columnText());
  panel_->find(lastColumn_, lastComparison_, lastText_, false);
}

void CommandHistoryFrame::onSaveText() {
  if (!panel_->hasHistory()) return;
  wxFileDialog dialog(this, "Choose a file", wxEmptyString, wxEmptyString, "*.bin", wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  saveTextTo(toBytes(dialog.GetPath()));
}

bool CommandHistoryFrame::saveTextTo(const std::string& path) {
  std::string reason;
  if (panel_->saveText(path, &reason)) return true;
  wxMessageBox(toWxString("The command history could not be saved to " + path + ": " + reason + "."), "Save Text",
               wxOK | wxICON_ERROR, this);
  return false;
}
