/*
 * Edits the parameter values of one command and turns them into command text, which goes to a
 * running session or to the clipboard. The title doubles as the command name, so the grid, the
 * title and gridPlugIn_ have to change together, which onCommandChosen does. Picking a plug-in
 * only builds a new command choice; picking a command there replaces the grid. Both Execute and
 * Copy close the cell editor before reading the values, as a value still being typed is not yet in
 * the grid.
 */
#include "console/gui/ParameterDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/gbsizer.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "console/core/PluginCommandText.h"
#include "console/core/SessionManager.h"
#include "console/gui/CmdsComboBox.h"
#include "console/gui/ParameterGrid.h"
#include "console/gui/PluginComboBox.h"
#include "console/gui/PluginTreeCtrl.h"
#include "console/gui/WxLatin1.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ParameterDlg, wxDialog)
  EVT_BUTTON(ParameterDlg::ID_EXECUTE, ParameterDlg::onExecute)
  EVT_BUTTON(ParameterDlg::ID_DEFAULTS, ParameterDlg::onDefaults)
  EVT_BUTTON(ParameterDlg::ID_CANCEL, ParameterDlg::onCancel)
  EVT_BUTTON(ParameterDlg::ID_COPY, ParameterDlg::onCopy)
  EVT_TEXT(ParameterDlg::ID_PLUGINS, ParameterDlg::onPluginChosen)
  EVT_TEXT(ParameterDlg::ID_CMDS, ParameterDlg::onCommandChosen)
  EVT_CHAR(ParameterDlg::onKey)
  EVT_KEY_DOWN(ParameterDlg::onKey)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// The grid covers rows 2 to 8 of columns 0 and 1, next to the buttons in column 3 at rows 2, 4, 6
// and 8.
const wxGBPosition kGridPosition(2, 0);
const wxGBSpan kGridSpan(7, 2);

}  // namespace

// `plugIn` is copied into gridPlugIn_ before it is moved into chosenPlugIn_; members are
// initialised in declaration order, so swapping the two fields would copy a moved-from string.
ParameterDlg::ParameterDlg(PluginTreeCtrl* tree, SessionManager* sessions, const wxString& command,
                           std::vector<std::string> plugIns, std::string plugIn)
    : wxDialog(tree, wxID_ANY, command, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog"),
      tree_(tree),
      sessions_(sessions),
      plugIns_(std::move(plugIns)),
      gridPlugIn_(plugIn),
      chosenPlugIn_(std::move(plugIn)) {
  layout_ = new wxGridBagSizer();
  plugins_ = new PluginComboBox(this, ID_PLUGINS, plugIns_);
  layout_->Add(plugins_, wxGBPosition(0, 0), wxGBSpan(1, 1));
  leaveOpen_ = new wxCheckBox(this, ID_LEAVE_OPEN, "Leave Dialog open", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "check");
  layout_->Add(leaveOpen_, wxGBPosition(0, 3), wxGBSpan(1, 1));
  grid_ = new ParameterGrid(this, 0);
  placeGrid();
  addButton(ID_EXECUTE, "Execute", 2);
  addButton(ID_DEFAULTS, "Defaults", 4);
  addButton(ID_CANCEL, "Cancel", 6);
  addButton(ID_COPY, "Copy", 8);

  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(layout_, 0, wxALL | wxALIGN_RIGHT, 5);
  // Fitted without a minimum size: the opener gives the dialog its own size.
  SetSizer(box);
  box->Fit(this);
  // Escape anywhere in the dialog, and the close box, act as Cancel.
  SetEscapeId(ID_CANCEL);
  Centre();
  grid_->SetFocus();
}

wxButton* ParameterDlg::addButton(wxWindowID id, const wxString& label, int row) {
  auto* button = new wxButton(this, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
  layout_->Add(button, wxGBPosition(row, 3), wxGBSpan(1, 1));
  return button;
}

// The grid's cells must be free at this call, so onCommandChosen detaches the old grid first.
void ParameterDlg::placeGrid() { layout_->Add(grid_, kGridPosition, kGridSpan, wxEXPAND); }

std::string ParameterDlg::commandName() const { return toBytes(GetTitle()); }

void ParameterDlg::fillGrid(const std::vector<PluginParameterRow>& rows) { grid_->fill(rows, true); }

void ParameterDlg::cancel() {
  if (IsModal()) EndModal(wxID_CANCEL);
}

void ParameterDlg::onCancel(wxCommandEvent& /*event*/) { cancel(); }

void ParameterDlg::onKey(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) cancel();
  event.Skip();
}

void ParameterDlg::onExecute(wxCommandEvent& /*event*/) {
  grid_->closeEditor();
  const std::vector<std::string> values = grid_->values();
  if (anyPluginValueMissing(values)) {
    wxMessageBox("Some data is missing! Correct and try again", "Message", wxOK, this);
    return;
  }
  const std::string text = buildPluginCommandText(commandName(), values, PluginCommandTextForm::kExecute);
  // EndModal hides the dialog and lets ShowModal return later, once this handler is done, so the
  // members used below are still valid.
  if (!leaveOpen_->IsChecked() && IsModal()) EndModal(wxID_OK);
  if (sessions_ == nullptr) return;
  std::vector<int> running;
  sessions_->listSessions(running);
  if (!running.empty()) sessions_->executeCommand(running.front(), text, kExecuteArgument, true);
}

void ParameterDlg::onCopy(wxCommandEvent& /*event*/) {
  grid_->closeEditor();
  const std::string text = buildPluginCommandText(commandName(), grid_->values(), PluginCommandTextForm::kCopy);
  if (!wxTheClipboard->Open()) {
    wxLogError("Can't open clipboard");
    return;
  }
  // The clipboard takes ownership of the data object, so it is not deleted here.
  wxTheClipboard->SetData(new wxTextDataObject(toWxString(text)));
  wxTheClipboard->Close();
  wxLogMessage("Command was copied to clipboard!");
}

void ParameterDlg::onDefaults(wxCommandEvent& /*event*/) {
  if (tree_ == nullptr) return;
  // Looks up gridPlugIn_, not chosenPlugIn_: the user may have picked another plug-in without
  // picking a command of it yet.
  if (const auto rows = tree_->model().parameters(gridPlugIn_, commandName())) fillGrid(*rows);
}

void ParameterDlg::onPluginChosen(wxCommandEvent& event) {
  if (tree_ == nullptr) return;
  chosenPlugIn_ = toBytes(event.GetString());
  const std::vector<std::string> commands = tree_->model().commandNames(chosenPlugIn_);
  if (commands.empty()) return;
  if (cmds_ != nullptr) {
    // Detach frees cell (0, 1) for the new choice but leaves the window alive, so Destroy has to
    // follow.
    layout_->Detach(cmds_);
    cmds_->Destroy();
  }
  cmds_ = new CmdsComboBox(this, ID_CMDS, commands);
  layout_->Add(cmds_, wxGBPosition(0, 1), wxGBSpan(1, 1));
  Layout();
  Refresh();
}

void ParameterDlg::onCommandChosen(wxCommandEvent& event) {
  if (cmds_ == nullptr) return;
  const std::string command = toBytes(event.GetString());
  const auto rows = cmds_->model().parameters(chosenPlugIn_, command);
  // Without rows nothing has been changed yet, so title, grid and gridPlugIn_ still agree.
  if (!rows) return;
  cmds_->setCommandName(command);
  gridPlugIn_ = chosenPlugIn_;
  SetTitle(toWxString(command));

  layout_->Detach(grid_);
  grid_->Destroy();
  grid_ = new ParameterGrid(this, static_cast<int>(rows->size()));
  grid_->fill(*rows, false);
  placeGrid();
  Layout();
  // Drops the cached best size, so the width is measured with the new grid; the height comes from
  // the row count, 17 * 3 + 220 = 271 for three parameters.
  InvalidateBestSize();
  SetSize(GetBestSize().GetWidth(), heightFor(static_cast<int>(rows->size())));
  Refresh();
}
