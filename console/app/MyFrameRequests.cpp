// The main window's side of the engine requests: every request a session's worker
// posts is handled here, on the GUI thread, and answered exactly once.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "AcquireSessionMutex.h"
#include "MyFrame.h"
#include "RequestRecord.h"
#include "ScriptStatusPanel.h"
#include "SessionManager.h"
#include "WxLatin1.h"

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
  // Every waiting request is answered on every path.
  RequestReply reply(event.id == ID_REQ_QUIT ? nullptr : event.record);
  const int session = event.sessionId;
  switch (event.id) {
    case ID_SESSION_READY:
      onSessionReady(session);
      return;
    case ID_REQ_QUIT:
      onQuit(event);
      return;
    case ID_REQ_INPUT_STRING:
    case ID_REQ_INPUT_HEX:
    case ID_REQ_INPUT_DECIMAL:
      // No entry dialogs in this build: the answer of a cancelled entry.
      if (auto record = event.recordAs<InputStringRecord>()) {
        record->text.clear();
        record->cancelled = true;
      } else if (auto number = event.recordAs<InputNumberRecord>()) {
        number->text.clear();
        number->cancelled = true;
      }
      return;
    case ID_REQ_SELECT_FILE_NAME:
    case ID_REQ_SELECT_FILE_PATH:
      if (auto record = event.recordAs<SelectFileRecord>()) record->fileName.clear();
      return;
    case ID_REQ_SELECT_DIRECTORY:
      if (auto record = event.recordAs<SelectDirectoryRecord>()) record->path.clear();
      return;
    case ID_REQ_RUN_PROGRAM_WAIT:
      if (auto record = event.recordAs<RunProgramWaitRecord>()) record->exitCode = -1;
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
        }
      }
      return;
    case ID_REQ_REMOVE_INFO_ITEM:
      if (auto record = event.recordAs<RemoveInfoItemRecord>(); record && session != kWakeUpSessionId) {
        AcquireSessionMutex hold(sessions_.get(), session);
        if (hold.ok()) sessions_->removeInfoItem(session, record->key1, record->key2, record->list);
      }
      return;
    case ID_REQ_CLEAR_INFO_LIST:
      if (auto record = event.recordAs<ClearInfoListRecord>(); record && session != kWakeUpSessionId) {
        AcquireSessionMutex hold(sessions_.get(), session);
        if (hold.ok()) sessions_->clearInfoList(session, record->list);
      }
      return;
    case ID_REQ_DEBUG_LINE:
      if (auto record = event.recordAs<DebugLineRecord>()) record->action = 0;
      return;
    case ID_REQ_SHOW_HELP:
    case ID_REQ_RUN_PROGRAM:
    case ID_REQ_CONSOLE_OUTPUT:
    default:
      // Pause, button and drive dialogs, buffer windows and the debugger come with
      // their windows; until then they are answered as they came.
      if (session == kWakeUpSessionId) wxWakeUpIdle();
      return;
  }
}

void MyFrame::onSessionReady(int sessionId) {
  AcquireSessionMutex hold(sessions_.get(), sessionId);
  if (!hold.ok()) return;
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
  Close(true);
}

