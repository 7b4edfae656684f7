// The main window's side of the engine requests: every request a session's worker
// posts is handled here, on the GUI thread, and answered exactly once.
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <optional>

#include "console/core/AcquireSessionMutex.h"
#include "console/core/BufferViews.h"
#include "console/gui/ButtonDlg.h"
#include "console/gui/DriveSelectDlg.h"
#include "console/core/HexKeyFilter.h"
#include "console/app/MyFrame.h"
#include "console/core/ProgramLauncher.h"
#include "console/core/RequestRecord.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/core/SessionManager.h"
#include "console/gui/WxLatin1.h"
#include "console/gui/wxHexEntryDialog.h"

namespace {

// A request of session -1 is not acted upon; it only wakes the idle processing.
bool wakeUpOnly(int session) {
  if (session != kWakeUpSessionId) return false;
  wxWakeUpIdle();
  return true;
}

wxString fileWildcard(const std::string& filter) {
  return filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : toWxString(filter);
}

}  // namespace

// Keeps track of a modal request dialog while it shows.
class MyFrame::ModalScope {
 public:
  ModalScope(MyFrame& frame, wxDialog* dialog) : frame_(frame) { frame_.modalDialogs_.push_back(dialog); }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope() {
    frame_.modalDialogs_.pop_back();
    if (frame_.modalDialogs_.empty() && frame_.closeAfterModal_) {
      frame_.closeAfterModal_ = false;
      MyFrame& frame = frame_;
      frame.CallAfter([&frame] { frame.Close(true); });
    }
  }

 private:
  MyFrame& frame_;
};

// ---- requests ------------------------------------------------------------------------

void MyFrame::post(ConsoleEvent event) {
  CallAfter([this, event = std::move(event)] { handleRequest(event); });
}

void MyFrame::showErrorBox(std::string caption, std::string text) {
  CallAfter([this, caption = std::move(caption), text = std::move(text)] {
    wxMessageBox(toWxString(text), toWxString(caption), wxOK | wxICON_ERROR, this);
  });
}

void MyFrame::handleRequest(const ConsoleEvent& event) {
  if (closing_ || !sessions_) {
    if (event.record) event.record->decline();
    return;
  }
  if (handleDeferredRequest(event)) return;
  // Every other waiting request is answered on every path.
  RequestReply reply(event.record);
  const int session = event.sessionId;
  switch (event.id) {
    case ID_SESSION_READY:
      onSessionReady(session);
      return;
    case ID_SESSION_ENDED:
      onSessionEnded(session, static_cast<int>(event.number));
      return;
    case ID_REQ_PAUSE:
    case ID_REQ_INPUT_STRING:
    case ID_REQ_INPUT_HEX:
    case ID_REQ_INPUT_DECIMAL:
    case ID_REQ_SELECT_FILE_NAME:
    case ID_REQ_SELECT_FILE_PATH:
    case ID_REQ_SELECT_DIRECTORY:
    case ID_REQ_SELECT_DRIVES:
      showModalRequestDialog(event);
      return;
    case ID_REQ_RUN_PROGRAM:
      if (wakeUpOnly(session)) return;
      if (!launcher_) launcher_ = std::make_unique<ProgramLauncher>();
      if (!launcher_->start(event.text)) reportProgramNotStarted(event.text);
      return;
    case ID_REQ_CONSOLE_OUTPUT:
      wakeUpOnly(session);
      return;
    case ID_REQ_SHOW_HELP:
      showHelpContents();
      return;
    case ID_REQ_ABORT_ALL:
      if (session != kWakeUpSessionId) sessions_->abortAll();
      return;
    case ID_REQ_NEW_SESSION:
      if (auto record = event.recordAs<NewSessionRecord>()) {
        const int id = sessions_->createSession();
        statusPanel_->addSession(id);
        if (startSession(id) == 0) statusPanel_->selectSession(id);
        record->newSession = static_cast<std::uint32_t>(id);
      }
      return;
    case ID_REQ_IS_SESSION_BUSY:
      if (auto record = event.recordAs<SessionBusyRecord>()) {
        record->busy = false;
        const int target = static_cast<int>(record->session);
        AcquireSessionMutex hold(sessions_.get(), target);
        if (hold.ok()) record->busy = !sessions_->isWaiting(target);
      }
      return;
    case ID_REQ_SELECT_SESSION_ROW:
      if (auto record = event.recordAs<SessionRecord>()) statusPanel_->selectSession(static_cast<int>(record->session));
      return;
    case ID_REQ_CONTEXT_VALUE:
      if (auto record = event.recordAs<ContextValueRecord>())
        record->value = sessions_->contextValue(static_cast<int>(record->session));
      return;
    case ID_REQ_ABORT_SESSION:
      if (auto record = event.recordAs<SessionRecord>()) sessions_->abortSession(static_cast<int>(record->session));
      return;
    case ID_REQ_CLOSE_SESSION:
      if (auto record = event.recordAs<CloseSessionRecord>())
        record->removed = closeSession(static_cast<int>(record->session));
      return;
    case ID_REQ_RUN_SCRIPT_IN_SESSION:
      if (auto record = event.recordAs<SessionTextRecord>())
        sessions_->executeCommand(static_cast<int>(record->session), "run " + record->text + ";", 0, true);
      return;
    case ID_REQ_EXECUTE_IN_SESSION:
      if (auto record = event.recordAs<SessionTextRecord>())
        sessions_->executeCommand(static_cast<int>(record->session), record->text + ";", 0, true);
      return;
    case ID_REQ_QUERY_VARIABLE:
      if (auto record = event.recordAs<QueryVariableRecord>()) {
        record->found = false;
        const int target = static_cast<int>(record->session);
        AcquireSessionMutex hold(sessions_.get(), target);
        VariableLocation location;
        if (hold.ok() && sessions_->isWaiting(target) &&
            sessions_->queryVariable(target, record->name, location) == 11) {
          record->found = true;
          record->address = location.address;
          record->byteSize = static_cast<std::int32_t>(location.size);
          const auto* bytes = static_cast<const std::uint8_t*>(location.address);
          if (bytes != nullptr) record->bytes.assign(bytes, bytes + location.size);
        }
      }
      return;
    case ID_REQ_ADD_INFO_ITEM:
      if (auto record = event.recordAs<AddInfoItemRecord>(); record && session != kWakeUpSessionId) {
        AcquireSessionMutex hold(sessions_.get(), session);
        if (hold.ok()) {
          SessionInfoItem item;
          item.text = record->text;
          item.key1 = record->key1;
          item.key2 = record->key2;
          item.asText = record->asText;
          item.asHex = record->asHex;
          sessions_->addInfoItem(session, item, record->list);
          refreshSessionPanel();
        }
      }
      return;
    case ID_REQ_REMOVE_INFO_ITEM:
      if (auto record = event.recordAs<RemoveInfoItemRecord>(); record && session != kWakeUpSessionId) {
        AcquireSessionMutex hold(sessions_.get(), session);
        if (hold.ok()) {
          sessions_->removeInfoItem(session, record->key1, record->key2, record->list);
          refreshSessionPanel();
        }
      }
      return;
    case ID_REQ_CLEAR_INFO_LIST:
      if (auto record = event.recordAs<ClearInfoListRecord>(); record && session != kWakeUpSessionId) {
        AcquireSessionMutex hold(sessions_.get(), session);
        if (hold.ok()) sessions_->clearInfoList(session, record->list);
      }
      // The grid follows in every case, also for a session that could not be held.
      refreshSessionPanel();
      return;
    case ID_REQ_DEBUG_CALL:
    case ID_REQ_DEBUG_RETURN:
      debugger_->callRequest(session, event.id == ID_REQ_DEBUG_CALL);
      return;
    case ID_REQ_DEBUG_TEXT:
      if (auto record = event.recordAs<DebugTextRecord>()) debugger_->fileOpened(session, record->text);
      return;
    default:
      // Answered as they came.
      wakeUpOnly(session);
      return;
  }
}

bool MyFrame::handleDeferredRequest(const ConsoleEvent& event) {
  switch (event.id) {
    case ID_REQ_QUIT:
      onQuit(event);
      return true;
    case ID_REQ_BUTTON_DIALOG:
      if (auto record = event.recordAs<ButtonDialogRecord>()) {
        // Modeless: the dialog answers when the user chooses.
        (new ButtonDlg(event, record->text, this))->Show();
        return true;
      }
      return false;
    case ID_REQ_RUN_PROGRAM_WAIT:
      runProgramWait(event);
      return true;
    case ID_REQ_SHOW_BUFFER:
      showBufferWindow(event);
      return true;
    case ID_REQ_DEBUG_LINE:
      // A line where the script stops stays pending until the user's command.
      if (auto record = event.recordAs<DebugLineRecord>()) {
        if (!debugger_->lineRequest(event.sessionId, record)) record->post();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Request 256: a window on the script's buffer and the session's standard ones. The
// waiting form is answered when the window closes; nobody waits on the other.
void MyFrame::showBufferWindow(const ConsoleEvent& event) {
  const auto record = event.recordAs<ShowBufferRecord>();
  if (!record) {
    if (event.record) event.record->post();
    return;
  }
  if (wakeUpOnly(event.sessionId)) {
    record->post();
    return;
  }
  openBufferWindow(bufferViews_->requestBuffers(event.sessionId, *record), event.sessionId,
                   record->wait ? record : nullptr);
}

// The program runs while the GUI goes on; its waiter thread answers the record.
void MyFrame::runProgramWait(const ConsoleEvent& event) {
  const auto record = event.recordAs<RunProgramWaitRecord>();
  if (!record) {
    if (event.record) event.record->post();
    return;
  }
  if (wakeUpOnly(event.sessionId)) {
    record->post();
    return;
  }
  {
    AcquireSessionMutex hold(sessions_.get(), event.sessionId);
    if (!hold.ok()) {
      record->post();
      return;
    }
  }
  if (!launcher_) launcher_ = std::make_unique<ProgramLauncher>();
  const bool started = launcher_->start(record->commandLine, [record](int exitCode) {
    // A worker that gave up (its session stopped) reads nothing any more.
    if (!record->abandoned()) record->exitCode = exitCode;
    record->post();
  });
  if (!started) {
    reportProgramNotStarted(record->commandLine);
    record->exitCode = -1;
    record->post();
  }
}

// The modal requests 238-244 and 246. The caller's reply answers the record when
// this returns.
void MyFrame::showModalRequestDialog(const ConsoleEvent& event) {
  const int session = event.sessionId;
  const bool heldRequest = event.id != ID_REQ_SELECT_DRIVES;
  const auto inputString = event.recordAs<InputStringRecord>();
  const auto inputNumber = event.recordAs<InputNumberRecord>();
  const auto selectFile = event.recordAs<SelectFileRecord>();
  const auto selectDirectory = event.recordAs<SelectDirectoryRecord>();
  // Not acted upon: the texts come back empty, the cancel flags as they came.
  const auto skip = [&] {
    if (inputString) inputString->text.clear();
    if (inputNumber) inputNumber->text.clear();
    if (selectFile) selectFile->fileName.clear();
    if (selectDirectory) selectDirectory->path.clear();
  };
  if (heldRequest && wakeUpOnly(session)) {
    skip();
    return;
  }
  std::optional<AcquireSessionMutex> hold;
  if (heldRequest) {
    hold.emplace(sessions_.get(), session);
    if (!hold->ok()) {
      skip();
      return;
    }
  }

  switch (event.id) {
    case ID_REQ_PAUSE: {
      wxMessageDialog box(nullptr, "Press OK to continue", "Pause", wxOK | wxCENTRE);
      const ModalScope scope(*this, nullptr);  // the toolkit's own box ends only by the user
      box.ShowModal();
      return;
    }
    case ID_REQ_INPUT_STRING: {
      if (!inputString) return;
      wxTextEntryDialog dialog(nullptr, toWxString(inputString->prompt), "Input", toWxString(inputString->text),
                               wxOK | wxCANCEL | wxCENTRE);
      const ModalScope scope(*this, &dialog);
      const bool confirmed = dialog.ShowModal() == wxID_OK;
      if (inputString->abandoned()) return;
      inputString->text = confirmed ? toBytes(dialog.GetValue()) : std::string();
      inputString->cancelled = !confirmed;
      return;
    }
    case ID_REQ_INPUT_HEX:
    case ID_REQ_INPUT_DECIMAL: {
      if (!inputNumber) return;
      const bool hex = event.id == ID_REQ_INPUT_HEX;
      wxHexEntryDialog dialog(nullptr, hex ? HexKeyFilter::kHexMode : HexKeyFilter::kDecimalMode,
                              hex ? "Input a hex value" : "Input a decimal value", "Input",
                              toWxString(inputNumber->text), wxOK | wxCANCEL | wxCENTRE);
      const ModalScope scope(*this, &dialog);
      const bool confirmed = dialog.ShowModal() == wxID_OK;
      if (inputNumber->abandoned()) return;
      inputNumber->text = confirmed ? toBytes(dialog.GetValue()) : std::string();
      inputNumber->cancelled = !confirmed;
      return;
    }
    case ID_REQ_SELECT_FILE_NAME:
    case ID_REQ_SELECT_FILE_PATH: {
      if (!selectFile) return;
      const bool nameOnly = event.id == ID_REQ_SELECT_FILE_NAME;
      wxFileDialog dialog(this, toWxString(selectFile->title), wxEmptyString, wxEmptyString,
                          fileWildcard(selectFile->filter), wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
      if (nameOnly)
        dialog.SetFilename(toWxString(selectFile->fileName));
      else
        dialog.SetPath(toWxString(selectFile->fileName));
      const ModalScope scope(*this, &dialog);
      const bool confirmed = dialog.ShowModal() == wxID_OK;
      // The chooser may have changed the layout under the user view.
      reapplyUserViewSplit();
      if (selectFile->abandoned()) return;
      selectFile->fileName = !confirmed ? std::string() : toBytes(nameOnly ? dialog.GetFilename() : dialog.GetPath());
      return;
    }
    case ID_REQ_SELECT_DIRECTORY: {
      if (!selectDirectory) return;
      wxDirDialog dialog(this, toWxString(selectDirectory->title), wxEmptyString,
                         wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
      dialog.SetPath(toWxString(selectDirectory->path));
      const ModalScope scope(*this, &dialog);
      const bool confirmed = dialog.ShowModal() == wxID_OK;
      // The chooser may have changed the layout under the user view.
      reapplyUserViewSplit();
      if (selectDirectory->abandoned()) return;
      selectDirectory->path = confirmed ? toBytes(dialog.GetPath()) : std::string();
      return;
    }
    case ID_REQ_SELECT_DRIVES: {
      const auto record = event.recordAs<SelectDrivesRecord>();
      if (!record) return;
      std::string drives = record->driveList;
      std::string file = record->fileName;
      std::string mask = record->fileMask;
      DriveSelectDlg dialog(drives, file, record->returnFileName, mask, this);
      const ModalScope scope(*this, &dialog);
      dialog.ShowModal();
      if (record->abandoned()) return;
      record->driveList = std::move(drives);
      record->fileName = std::move(file);
      return;
    }
    default:
      return;
  }
}

void MyFrame::answerOpenButtonDialogs() {
  for (wxWindow* child : GetChildren())
    if (auto* dialog = dynamic_cast<ButtonDlg*>(child)) dialog->answerGiveUp();
}

void MyFrame::onSessionReady(int sessionId) {
  AcquireSessionMutex hold(sessions_.get(), sessionId);
  if (!hold.ok()) return;
  // The worker waits for its next command: every buffer window shows the bytes the
  // finished command left, before the next one is handed over.
  bufferViews_->refreshAll(sessionId);
  sessions_->handleSessionReady(sessionId);
}

void MyFrame::onQuit(const ConsoleEvent& event) {
  if (auto record = event.recordAs<QuitRecord>()) {
    setProcessExitCode(record->exitCode);
    record->post();
  } else if (event.record) {
    event.record->post();
  }
  sessions_->stopAll();
  if (!modalDialogs_.empty()) {
    // A modal request dialog's handler is still on the stack: the window may not go
    // before it has returned. Later requests are declined meanwhile.
    closing_ = true;
    closeAfterModal_ = true;
    for (auto it = modalDialogs_.rbegin(); it != modalDialogs_.rend(); ++it)
      if (*it != nullptr && (*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
    return;
  }
  Close(true);
}
