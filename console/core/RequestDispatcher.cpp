#include "console/core/RequestDispatcher.h"

#include <optional>
#include <utility>

#include "config/ConsoleConfig.h"
#include "console/core/AcquireSessionMutex.h"
#include "console/core/DebuggerHookup.h"
#include "console/core/RequestRecord.h"
#include "console/core/SessionManager.h"
#include "console/core/StartupCommands.h"

RequestDispatcher::RequestDispatcher(SessionManager& sessions, RequestHost& host, const ConsoleConfig* config)
    : sessions_(sessions), host_(host), config_(config != nullptr ? *config : ConsoleConfig::instance()) {}

bool RequestDispatcher::wakeUpOnly(int session) {
  if (session != kWakeUpSessionId) return false;
  host_.wakeUpIdle();
  return true;
}

void RequestDispatcher::dispatch(const ConsoleEvent& event) {
  if (dispatchDeferred(event)) return;
  // Every other waiting request is answered on every path.
  const RequestReply reply(event.record);
  const int session = event.sessionId;
  switch (event.id) {
    case ID_SESSION_READY:
      sessionReady(session);
      return;
    case ID_SESSION_ENDED:
      sessionEnded(session, static_cast<std::int32_t>(event.number));
      return;
    case ID_REQ_PAUSE:
    case ID_REQ_INPUT_STRING:
    case ID_REQ_INPUT_HEX:
    case ID_REQ_INPUT_DECIMAL:
    case ID_REQ_SELECT_FILE_NAME:
    case ID_REQ_SELECT_FILE_PATH:
    case ID_REQ_SELECT_DIRECTORY:
    case ID_REQ_SELECT_DRIVES:
      modalDialog(event);
      return;
    case ID_REQ_RUN_PROGRAM:
      if (!wakeUpOnly(session) && !host_.startProgram(event.text)) reportNotStarted(event.text);
      return;
    case ID_REQ_CONSOLE_OUTPUT:
      // The text is neither shown nor written anywhere.
      wakeUpOnly(session);
      return;
    case ID_REQ_SHOW_BUFFER:
      // No buffer windows: a waiting request is answered at once (by the reply), the
      // other kind is dropped.
      wakeUpOnly(session);
      return;
    case ID_REQ_SHOW_HELP:
      // This request carries its help flag in place of the session id.
      host_.showHelpContents();
      return;
    case ID_REQ_ABORT_ALL:
      if (!wakeUpOnly(session)) sessions_.abortAll();
      return;
    case ID_REQ_NEW_SESSION:
      // The answer follows the new session's start (its engine built or failed).
      if (auto record = event.recordAs<NewSessionRecord>()) record->newSession = static_cast<std::uint32_t>(newSession());
      return;
    case ID_REQ_IS_SESSION_BUSY:
      // Holds the target session, not the requesting one.
      if (auto record = event.recordAs<SessionBusyRecord>()) {
        record->busy = false;
        const int target = static_cast<int>(record->session);
        const AcquireSessionMutex hold(&sessions_, target);
        if (hold.ok()) record->busy = !sessions_.isWaiting(target);
      }
      return;
    case ID_REQ_SELECT_SESSION_ROW:
      if (auto record = event.recordAs<SessionRecord>()) host_.selectSessionRow(static_cast<int>(record->session));
      return;
    case ID_REQ_CONTEXT_VALUE:
      if (auto record = event.recordAs<ContextValueRecord>())
        record->value = sessions_.contextValue(static_cast<int>(record->session));
      return;
    case ID_REQ_ABORT_SESSION:
      if (auto record = event.recordAs<SessionRecord>()) sessions_.abortSession(static_cast<int>(record->session));
      return;
    case ID_REQ_CLOSE_SESSION:
      if (auto record = event.recordAs<CloseSessionRecord>())
        record->removed = host_.closeSession(static_cast<int>(record->session));
      return;
    case ID_REQ_RUN_SCRIPT_IN_SESSION:
      if (auto record = event.recordAs<SessionTextRecord>())
        sessions_.executeCommand(static_cast<int>(record->session), "run " + record->text + ";", 0, true);
      return;
    case ID_REQ_EXECUTE_IN_SESSION:
      if (auto record = event.recordAs<SessionTextRecord>())
        sessions_.executeCommand(static_cast<int>(record->session), record->text + ";", 0, true);
      return;
    case ID_REQ_QUERY_VARIABLE:
      queryVariable(event);
      return;
    case ID_REQ_ADD_INFO_ITEM:
    case ID_REQ_REMOVE_INFO_ITEM:
    case ID_REQ_CLEAR_INFO_LIST:
      infoListRequest(event);
      return;
    case ID_REQ_DEBUG_LINE:
    case ID_REQ_DEBUG_CALL:
    case ID_REQ_DEBUG_RETURN:
    case ID_REQ_DEBUG_TEXT:
      debugRequest(event);
      return;
    default:
      // Answered as it came.
      wakeUpOnly(session);
      return;
  }
}

bool RequestDispatcher::dispatchDeferred(const ConsoleEvent& event) {
  switch (event.id) {
    case ID_REQ_QUIT:
      quit(event);
      return true;
    case ID_REQ_BUTTON_DIALOG:
      if (auto record = event.recordAs<ButtonDialogRecord>()) {
        // Modeless: the dialog answers when the user chooses.
        host_.openButtonDialog(event, record->text);
        return true;
      }
      return false;
    case ID_REQ_RUN_PROGRAM_WAIT:
      runProgramWait(event);
      return true;
    case ID_REQ_SHOW_BUFFER:
      if (bufferViews_ == nullptr) return false;
      showBuffer(event);
      return true;
    case ID_REQ_DEBUG_LINE:
      // A line where the script stops stays pending until the user's command.
      if (auto record = event.recordAs<DebugLineRecord>(); record && debugger_ != nullptr) {
        if (!debugger_->lineRequest(event.sessionId, record)) record->post();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void RequestDispatcher::sessionReady(int session) {
  const AcquireSessionMutex hold(&sessions_, session);
  if (!hold.ok()) return;
  // The worker waits for its next command: every buffer window shows the bytes the
  // finished command left, before the next one is handed over.
  if (bufferViews_ != nullptr) bufferViews_->refreshAll(session);
  sessions_.handleSessionReady(session);
}

// The auto-exit quit waits in the queue of the session that runs the command-line
// script. When that session ends without running it (removed from another session,
// its engine never built, a command that ended it), the program ends all the same:
// an unattended run always ends, with the script's exit code as it stood.
void RequestDispatcher::sessionEnded(int session, std::int32_t exitCode) {
  if (session != kCommandLineSession || config_.scriptMode != 2) return;
  host_.setExitCode(exitCode);
  sessions_.stopAll();
  host_.closeWindow();
}

// exec and aexec: the program was not found or is not executable.
void RequestDispatcher::reportNotStarted(const std::string& commandLine) {
  host_.showGlobalMessage("Can't start program: " + commandLine + "\n");
}

// 250: the exit code is stored and the worker answered before the sessions stop.
void RequestDispatcher::quit(const ConsoleEvent& event) {
  if (auto record = event.recordAs<QuitRecord>()) host_.setExitCode(record->exitCode);
  if (event.record) event.record->post();
  sessions_.stopAll();
  host_.closeWindow();
}

// 249: the program runs while the GUI goes on; its waiter answers the record.
void RequestDispatcher::runProgramWait(const ConsoleEvent& event) {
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
    const AcquireSessionMutex hold(&sessions_, event.sessionId);
    if (!hold.ok()) {
      record->post();
      return;
    }
  }
  const bool started = host_.startProgram(record->commandLine, [record](int exitCode) {
    // A worker that gave up (its session stopped) reads nothing any more.
    if (!record->abandoned()) record->exitCode = exitCode;
    record->post();
  });
  if (!started) {
    reportNotStarted(record->commandLine);
    record->exitCode = -1;
    record->post();
  }
}

// The modal requests 238-244 and 246. The caller's reply answers the record when
// this returns; an answer is written only while the worker still waits for it.
void RequestDispatcher::modalDialog(const ConsoleEvent& event) {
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
    hold.emplace(&sessions_, session);
    if (!hold->ok()) {
      skip();
      return;
    }
  }

  switch (event.id) {
    case ID_REQ_PAUSE:
      host_.showPause();
      return;
    case ID_REQ_INPUT_STRING: {
      if (!inputString) return;
      const std::optional<std::string> text =
          host_.enterText(RequestHost::TextEntry::String, inputString->prompt, inputString->text);
      if (inputString->abandoned()) return;
      inputString->text = text.value_or(std::string());
      inputString->cancelled = !text;
      return;
    }
    case ID_REQ_INPUT_HEX:
    case ID_REQ_INPUT_DECIMAL: {
      if (!inputNumber) return;
      const auto kind = event.id == ID_REQ_INPUT_HEX ? RequestHost::TextEntry::Hex : RequestHost::TextEntry::Decimal;
      const std::optional<std::string> text = host_.enterText(kind, {}, inputNumber->text);
      if (inputNumber->abandoned()) return;
      inputNumber->text = text.value_or(std::string());
      inputNumber->cancelled = !text;
      return;
    }
    case ID_REQ_SELECT_FILE_NAME:
    case ID_REQ_SELECT_FILE_PATH: {
      if (!selectFile) return;
      const std::optional<std::string> file = host_.chooseFile(event.id == ID_REQ_SELECT_FILE_NAME, selectFile->title,
                                                               selectFile->filter, selectFile->fileName);
      if (selectFile->abandoned()) return;
      selectFile->fileName = file.value_or(std::string());
      return;
    }
    case ID_REQ_SELECT_DIRECTORY: {
      if (!selectDirectory) return;
      const std::optional<std::string> path = host_.chooseDirectory(selectDirectory->title, selectDirectory->path);
      if (selectDirectory->abandoned()) return;
      selectDirectory->path = path.value_or(std::string());
      return;
    }
    case ID_REQ_SELECT_DRIVES: {
      const auto record = event.recordAs<SelectDrivesRecord>();
      if (!record) return;
      std::string drives = record->driveList;
      std::string file = record->fileName;
      std::string mask = record->fileMask;
      host_.selectDrives(drives, file, record->returnFileName, mask);
      if (record->abandoned()) return;
      record->driveList = std::move(drives);
      record->fileName = std::move(file);
      return;
    }
    default:
      return;
  }
}

int RequestDispatcher::newSession() {
  const int id = sessions_.createSession();
  host_.addSessionRow(id);
  if (host_.startSession(id) == SESSION_STARTED) host_.selectSessionRow(id);
  return id;
}

// 269: only a session waiting for a command is read; the bytes are copied while it
// is held, since it may end as soon as the handler returns.
void RequestDispatcher::queryVariable(const ConsoleEvent& event) {
  const auto record = event.recordAs<QueryVariableRecord>();
  if (!record) return;
  record->found = false;
  const int target = static_cast<int>(record->session);
  const AcquireSessionMutex hold(&sessions_, target);
  VariableLocation location;
  if (!hold.ok() || !sessions_.isWaiting(target) ||
      sessions_.queryVariable(target, record->name, location) != SESSION_VARIABLE_FOUND)
    return;
  record->found = true;
  record->address = location.address;
  record->byteSize = static_cast<std::int32_t>(location.size);
  const auto* bytes = static_cast<const std::uint8_t*>(location.address);
  if (bytes != nullptr) record->bytes.assign(bytes, bytes + location.size);
}

// 251, 252 and 254, on the requesting session while it is held (the result codes
// are not passed back). The grid follows; after 254 in every case, also for
// session -1 and a session that could not be held.
void RequestDispatcher::infoListRequest(const ConsoleEvent& event) {
  const int session = event.sessionId;
  bool changed = false;
  if (event.id == ID_REQ_CLEAR_INFO_LIST && wakeUpOnly(session)) {
    host_.refreshSessionPanel();
    return;
  }
  if (session != kWakeUpSessionId) {
    const AcquireSessionMutex hold(&sessions_, session);
    if (hold.ok()) {
      if (auto add = event.recordAs<AddInfoItemRecord>(); add && event.id == ID_REQ_ADD_INFO_ITEM) {
        SessionInfoItem item;
        item.text = add->text;
        item.key1 = add->key1;
        item.key2 = add->key2;
        item.asText = add->asText;
        item.asHex = add->asHex;
        sessions_.addInfoItem(session, item, add->list);
        changed = true;
      } else if (auto remove = event.recordAs<RemoveInfoItemRecord>(); remove && event.id == ID_REQ_REMOVE_INFO_ITEM) {
        sessions_.removeInfoItem(session, remove->key1, remove->key2, remove->list);
        changed = true;
      } else if (auto clear = event.recordAs<ClearInfoListRecord>(); clear && event.id == ID_REQ_CLEAR_INFO_LIST) {
        sessions_.clearInfoList(session, clear->list);
      }
    }
  }
  if (changed || event.id == ID_REQ_CLEAR_INFO_LIST) host_.refreshSessionPanel();
}

// A window on the script's buffer and the session's standard ones; nobody waits on
// the other form.
void RequestDispatcher::showBuffer(const ConsoleEvent& event) {
  const auto record = event.recordAs<ShowBufferRecord>();
  if (!record) {
    if (event.record) event.record->post();
    return;
  }
  if (wakeUpOnly(event.sessionId)) {
    record->post();
    return;
  }
  host_.showBufferWindow(bufferViews_->requestBuffers(event.sessionId, *record), event.sessionId,
                         record->wait ? record : nullptr);
}

void RequestDispatcher::debugRequest(const ConsoleEvent& event) {
  const int session = event.sessionId;
  if (debugger_ == nullptr) {
    // No debugger window: a line runs on, the others are answered as they came.
    if (auto record = event.recordAs<DebugLineRecord>(); record && event.id == ID_REQ_DEBUG_LINE)
      record->action = DEBUG_LINE_RUN_ON;
    else
      wakeUpOnly(session);
    return;
  }
  switch (event.id) {
    case ID_REQ_DEBUG_CALL:
    case ID_REQ_DEBUG_RETURN:
      debugger_->callRequest(session, event.id == ID_REQ_DEBUG_CALL);
      return;
    case ID_REQ_DEBUG_TEXT:
      if (auto record = event.recordAs<DebugTextRecord>()) debugger_->fileOpened(session, record->text);
      return;
    default:
      // A line request without its record.
      wakeUpOnly(session);
      return;
  }
}
