// The main window's side of the engine requests: the request dispatcher decides
// what each request gets; the window shows the dialogs, starts the programs and
// updates its panels when the dispatcher asks.
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "console/app/MyFrame.h"
#include "console/core/HexKeyFilter.h"
#include "console/core/ProgramLauncher.h"
#include "console/core/RequestDispatcher.h"
#include "console/core/RequestRecord.h"
#include "console/core/SessionManager.h"
#include "console/gui/ButtonDlg.h"
#include "console/gui/DriveSelectDlg.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/gui/WxLatin1.h"
#include "console/gui/wxHexEntryDialog.h"

namespace {

// An empty filter becomes the toolkit's default pattern, which matches every file. Other text goes
// through as a wildcard in the toolkit's own form.
wxString fileWildcard(const std::string& filter) {
  return filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : toWxString(filter);
}

}  // namespace

// Keeps track of a modal request dialog while it shows.
class MyFrame::ModalScope {
 public:
  // Scopes live on the stack of the handler that shows the dialog, so they end in reverse order
  // and pop_back in the destructor removes this scope's own entry.
  ModalScope(MyFrame& frame, wxDialog* dialog) : frame_(frame) { frame_.modalDialogs_.push_back(dialog); }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope() {
    frame_.modalDialogs_.pop_back();
    // Only the outermost scope acts on a postponed quit. With two dialogs nested, the inner scope
    // leaves one entry and does nothing; the outer one empties the list and closes the window.
    if (frame_.modalDialogs_.empty() && frame_.closeAfterModal_) {
      frame_.closeAfterModal_ = false;
      // The deferred call runs after this scope is gone, so it captures the window through a local
      // reference; naming frame_ in the lambda would capture the dead scope instead.
      MyFrame& frame = frame_;
      // Posted rather than called, because the handler that showed the dialog is still running
      // here. The argument true means that the close cannot be vetoed.
      frame.CallAfter([&frame] { frame.Close(true); });
    }
  }

 private:
  MyFrame& frame_;
};

// ---- requests ------------------------------------------------------------------------

void MyFrame::post(ConsoleEvent event) {
  // The event moves into the queued call, so the caller need not keep it alive. Even on the GUI
  // thread the handling waits for the event loop, and post returns before it starts.
  CallAfter([this, event = std::move(event)] { handleRequest(event); });
}

void MyFrame::showErrorBox(std::string caption, std::string text) {
  CallAfter([this, caption = std::move(caption), text = std::move(text)] {
    wxMessageBox(toWxString(text), toWxString(caption), wxOK | wxICON_ERROR, this);
  });
}

void MyFrame::handleRequest(const ConsoleEvent& event) {
  // While the window is closing, or before its parts exist, a request is declined rather than
  // dropped, so one that carries a record still gets an outcome. An event without a record simply
  // disappears.
  if (closing_ || !sessions_ || !dispatcher_) {
    if (event.record) event.record->decline();
    return;
  }
  dispatcher_->dispatch(event);
}

// ---- the dispatcher's host: dialogs ---------------------------------------------------

bool MyFrame::showModalDialog(wxDialog& dialog) {
  // The scope must exist before ShowModal starts its nested event loop, since closeWindow may run
  // inside that loop and looks the dialog up in the list. It ends the dialog with wxID_CANCEL, so
  // a quit reads as false here, just like the user's own cancel.
  const ModalScope scope(*this, &dialog);
  return dialog.ShowModal() == wxID_OK;
}

bool MyFrame::showChooser(wxDialog& dialog) {
  // The result is held back so that the split is applied again after a cancel as well as after a
  // choice.
  const bool confirmed = showModalDialog(dialog);
  // The chooser may have changed the layout under the user view.
  reapplyUserViewSplit();
  return confirmed;
}

void MyFrame::showPause() {
  wxMessageDialog box(nullptr, "Press OK to continue", "Pause", wxOK | wxCENTRE);
  // The null entry still makes the list non-empty, which is enough for closeWindow to put off the
  // closing; its loop skips the entry.
  const ModalScope scope(*this, nullptr);  // the toolkit's own box ends only by the user
  box.ShowModal();
}

// An empty optional means cancelled; confirming an empty field gives an empty string, which is a
// different answer.
std::optional<std::string> MyFrame::enterText(TextEntry kind, const std::string& prompt, const std::string& initial) {
  if (kind == TextEntry::String) {
    wxTextEntryDialog dialog(nullptr, toWxString(prompt), "Input", toWxString(initial), wxOK | wxCANCEL | wxCENTRE);
    if (!showModalDialog(dialog)) return std::nullopt;
    return toBytes(dialog.GetValue());
  }
  // Every kind other than String and Hex gets the decimal dialog.
  const bool hex = kind == TextEntry::Hex;
  wxHexEntryDialog dialog(nullptr, hex ? HexKeyFilter::kHexMode : HexKeyFilter::kDecimalMode,
                          hex ? "Input a hex value" : "Input a decimal value", "Input", toWxString(initial),
                          wxOK | wxCANCEL | wxCENTRE);
  if (!showModalDialog(dialog)) return std::nullopt;
  return toBytes(dialog.GetValue());
}

std::optional<std::string> MyFrame::chooseFile(bool nameOnly, const std::string& title, const std::string& filter,
                                               const std::string& initial) {
  wxFileDialog dialog(this, toWxString(title), wxEmptyString, wxEmptyString, fileWildcard(filter), wxFD_OPEN,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  // The same flag decides how the initial value is read and what is returned: for a file
  // /tmp/a.bin the answer is a.bin with nameOnly, and /tmp/a.bin without it.
  if (nameOnly)
    dialog.SetFilename(toWxString(initial));
  else
    dialog.SetPath(toWxString(initial));
  if (!showChooser(dialog)) return std::nullopt;
  return toBytes(nameOnly ? dialog.GetFilename() : dialog.GetPath());
}

std::optional<std::string> MyFrame::chooseDirectory(const std::string& title, const std::string& initial) {
  wxDirDialog dialog(this, toWxString(title), wxEmptyString, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER,
                     wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  dialog.SetPath(toWxString(initial));
  if (!showChooser(dialog)) return std::nullopt;
  return toBytes(dialog.GetPath());
}

void MyFrame::selectDrives(std::string& driveList, std::string& fileName, std::int32_t returnFileName,
                           std::string& fileMask) {
  DriveSelectDlg dialog(driveList, fileName, returnFileName, fileMask, this);
  // The modal result is not passed on, so the caller can learn the outcome only through the
  // reference arguments.
  showModalDialog(dialog);
}

// Modeless: the call returns while the dialog is still open, and the dialog is not in
// modalDialogs_. It is a child of the window, which is how answerOpenButtonDialogs finds it later.
void MyFrame::openButtonDialog(const ConsoleEvent& event, const std::string& buttons) {
  (new ButtonDlg(event, buttons, this))->Show();
}

void MyFrame::answerOpenButtonDialogs() {
  for (wxWindow* child : GetChildren())
    if (auto* dialog = dynamic_cast<ButtonDlg*>(child)) dialog->answerGiveUp();
}

// ---- the dispatcher's host: programs and the window -------------------------------------

bool MyFrame::startProgram(const std::string& commandLine) {
  // The launcher is made at the first start and shared by both overloads, so whichever runs first
  // creates it.
  if (!launcher_) launcher_ = std::make_unique<ProgramLauncher>();
  return launcher_->start(commandLine);
}

bool MyFrame::startProgram(const std::string& commandLine, std::function<void(int)> exited) {
  if (!launcher_) launcher_ = std::make_unique<ProgramLauncher>();
  return launcher_->start(commandLine, std::move(exited));
}

void MyFrame::showBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                               std::shared_ptr<ShowBufferRecord> request) {
  openBufferWindow(std::move(buffers), sessionId, std::move(request));
}

void MyFrame::wakeUpIdle() { wxWakeUpIdle(); }

void MyFrame::addSessionRow(int id) { statusPanel_->addSession(id); }

void MyFrame::selectSessionRow(int id) { statusPanel_->selectSession(id); }

void MyFrame::setExitCode(std::int32_t code) { setProcessExitCode(code); }

void MyFrame::closeWindow() {
  if (!modalDialogs_.empty()) {
    // A modal request dialog's handler is still on the stack: the window may not go
    // before it has returned. Later requests are declined meanwhile.
    closing_ = true;
    closeAfterModal_ = true;
    // Innermost first, because nested modal loops can only unwind from the inside out. IsModal
    // guards against a dialog that is listed but not yet, or no longer, in its modal loop, where
    // EndModal would be an error.
    for (auto it = modalDialogs_.rbegin(); it != modalDialogs_.rend(); ++it)
      if (*it != nullptr && (*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
    return;
  }
  Close(true);
}
