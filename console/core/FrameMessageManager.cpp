/*
 * Carries a worker's output and questions to the GUI: display events go to the router, requests to
 * the main window. For a question the caller copies its inputs into a shared record, ask() posts
 * it and waits until it is answered, declined or the thread is stopped, and results are read from
 * the record only after an answer. Message text takes another path: it enters the line buffer,
 * whose dropped lines are reported through lineDropped(), and is then taken by the windows on this
 * thread or announced by events. Logging comes last, after the display.
 */
#include "console/core/FrameMessageManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "config/ConsoleConfig.h"
#include "console/core/BufferLease.h"
#include "console/core/ConsoleEventSink.h"
#include "console/core/StdoutEcho.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/WorkerService.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes the empty text
// here.
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

FrameMessageManager::FrameMessageManager(ConsoleEventSink* mainWindow, std::int32_t sessionId, ConsoleEventSink* router)
    : FrameMessageManager(mainWindow, sessionId, router, &ConsoleConfig::instance()) {}

FrameMessageManager::FrameMessageManager(ConsoleEventSink* mainWindow, std::int32_t sessionId, ConsoleEventSink* router,
                                         const ConsoleConfig* config)
    : MessageManager(config),
      sessionId_(sessionId),
      mainWindow_(mainWindow),
      router_(router),
      echo_(config != nullptr && config->echoToStdout),
      lineBuffer_(std::make_unique<MessageLineBuffer>(this)) {}

// The buffer was given a pointer to this object, so it goes first, while the other members still
// exist.
FrameMessageManager::~FrameMessageManager() { lineBuffer_.reset(); }

// ---------------------------------------------------------------------------------
// Posting and waiting

ConsoleEvent FrameMessageManager::displayEvent(RouterEventId id, std::string text, std::int64_t number,
                                              std::shared_ptr<RequestRecord> record) const {
  ConsoleEvent event;
  event.id = id;
  event.sessionId = sessionId_;
  event.text = std::move(text);
  event.number = number;
  event.record = std::move(record);
  return event;
}

void FrameMessageManager::postDisplay(RouterEventId id, std::string text, std::int64_t number,
                                      std::shared_ptr<RequestRecord> record) {
  if (router_ == nullptr) return;
  router_->post(displayEvent(id, std::move(text), number, std::move(record)));
}

void FrameMessageManager::postRequest(FrameRequestId id, std::shared_ptr<RequestRecord> record, std::string text) {
  if (mainWindow_ == nullptr) return;
  ConsoleEvent event;
  event.id = id;
  event.sessionId = sessionId_;
  event.text = std::move(text);
  event.record = std::move(record);
  mainWindow_->post(std::move(event));
}

// Returns true when the request was given up and false when an answer counts, the reverse of
// ask(). The wait runs in steps of kWaitStep because a stop of the thread is looked for only when
// a step times out; one endless wait would miss it.
bool FrameMessageManager::waitForAnswer(RequestRecord& record) {
  const RefCountPtr<Threadleton> context;
  for (;;) {
    switch (record.waitFor(kWaitStep)) {
      case RequestRecord::WaitResult::Answered:
        return false;
      case RequestRecord::WaitResult::Declined:
        // If an answer came in first, abandon() returns false and the request counts as answered
        // after all.
        return record.abandon();
      case RequestRecord::WaitResult::TimedOut:
        // An answer posted just now still counts (abandon refuses then).
        if (context->isStopped()) return record.abandon();
        break;
    }
  }
}

// Returns true only when the record was answered; after false its fields are not results, and each
// caller sets its own fallback. The quiet scope opens before the post, because the GUI may act on
// the request at once, and ends only when the wait is over.
bool FrameMessageManager::ask(FrameRequestId id, std::shared_ptr<RequestRecord> record) {
  // Until the answer the worker writes no script variable: the GUI may read them.
  const WorkerService::QuietScope quiet;
  // What the run echoed so far is out before it waits.
  if (echo_) StdoutEcho::flush();
  // The worker keeps its own share: the event may be gone before the wait ends.
  postRequest(id, record);
  return !waitForAnswer(*record);
}

// Called after the message was sent to the windows, so a failing log does not keep it from being
// shown.
void FrameMessageManager::reportLogFailure(std::string_view which) {
  const std::string caption = "FATAL ERROR writing to " + std::string(which) + " message log file!";
  const std::string text = caption + "\nFile logging will be disabled until problem is corrected.";
  if (echo_) {
    // An unattended run has nobody to press OK: the text goes to standard error and
    // the run goes on as after the box.
    StdoutEcho::flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return;
  }
  if (mainWindow_ == nullptr) return;
  // Called directly instead of posted as an event, so no record and no wait in ask() are involved.
  mainWindow_->showErrorBox(caption, text);
}

// ---------------------------------------------------------------------------------
// Dialogs

void FrameMessageManager::pause() { ask(ID_REQ_PAUSE, std::make_shared<RequestRecord>()); }

// The arguments are copied into the record, not referenced, because the GUI may still hold the
// record after a stopped worker has returned from here. A request given up counts as cancelled,
// with an empty text.
void FrameMessageManager::inputString(std::string& text, const char* title, bool& cancelled) {
  auto record = std::make_shared<InputStringRecord>();
  record->text = text;
  record->prompt = textOf(title);
  record->cancelled = cancelled;
  if (ask(ID_REQ_INPUT_STRING, record)) {
    text = std::move(record->text);
    cancelled = record->cancelled;
  } else {
    text.clear();
    cancelled = true;
  }
}

// The text travels as typed in both directions: nothing is parsed or range-checked here, and only
// the request id tells this from inputDecimal().
void FrameMessageManager::inputHex(std::string& text, bool& cancelled) {
  auto record = std::make_shared<InputNumberRecord>();
  record->text = text;
  record->cancelled = cancelled;
  if (ask(ID_REQ_INPUT_HEX, record)) {
    text = std::move(record->text);
    cancelled = record->cancelled;
  } else {
    text.clear();
    cancelled = true;
  }
}

void FrameMessageManager::inputDecimal(std::string& text, bool& cancelled) {
  auto record = std::make_shared<InputNumberRecord>();
  record->text = text;
  record->cancelled = cancelled;
  if (ask(ID_REQ_INPUT_DECIMAL, record)) {
    text = std::move(record->text);
    cancelled = record->cancelled;
  } else {
    text.clear();
    cancelled = true;
  }
}

// The condition is evaluated first, so the name is moved out only after the answer. A request
// given up yields an empty name, not the initial one.
void FrameMessageManager::selectFileName(std::string& text, const char* title, const char* filter) {
  auto record = std::make_shared<SelectFileRecord>();
  record->fileName = text;
  record->title = textOf(title);
  record->filter = textOf(filter);
  text = ask(ID_REQ_SELECT_FILE_NAME, record) ? std::move(record->fileName) : std::string();
}

void FrameMessageManager::selectFilePath(std::string& text, const char* title, const char* filter) {
  auto record = std::make_shared<SelectFileRecord>();
  record->fileName = text;
  record->title = textOf(title);
  record->filter = textOf(filter);
  text = ask(ID_REQ_SELECT_FILE_PATH, record) ? std::move(record->fileName) : std::string();
}

void FrameMessageManager::selectDirectory(std::string& text, const char* title) {
  auto record = std::make_shared<SelectDirectoryRecord>();
  record->path = text;
  record->title = textOf(title);
  text = ask(ID_REQ_SELECT_DIRECTORY, record) ? std::move(record->path) : std::string();
}

// All four arguments are both input and output. They are replaced together, by the answer or by
// empty values and 0, so the caller never sees a mix of old and new.
void FrameMessageManager::selectDrives(std::string& driveList, std::string& fileName, std::int32_t& returnFileName,
                                       std::string& fileMask) {
  auto record = std::make_shared<SelectDrivesRecord>();
  record->driveList = driveList;
  record->fileName = fileName;
  record->returnFileName = returnFileName;
  record->fileMask = fileMask;
  if (ask(ID_REQ_SELECT_DRIVES, record)) {
    driveList = std::move(record->driveList);
    fileName = std::move(record->fileName);
    returnFileName = record->returnFileName;
    fileMask = std::move(record->fileMask);
  } else {
    driveList.clear();
    fileName.clear();
    returnFileName = 0;
    fileMask.clear();
  }
}

void FrameMessageManager::buttonDialog(std::string& buttons, std::int32_t& chosen) {
  auto record = std::make_shared<ButtonDialogRecord>();
  record->text = buttons;
  if (ask(ID_REQ_BUTTON_DIALOG, record)) {
    buttons = std::move(record->text);
    chosen = record->choice;
  } else {
    buttons.clear();
    // Set to -1 when no answer came, so that it differs from position 0.
    chosen = -1;
  }
}

// ---------------------------------------------------------------------------------
// Status panel and message windows

void FrameMessageManager::setOverallProgress(std::int32_t value) { postDisplay(EVT_OVERALL_PROGRESS, {}, value); }

void FrameMessageManager::setTestProgress(std::int32_t value) { postDisplay(EVT_TEST_PROGRESS, {}, value); }

void FrameMessageManager::setSessionLabel(const char* text) { postDisplay(EVT_SESSION_LABEL, textOf(text)); }

void FrameMessageManager::setStatusText(const char* text) { postDisplay(EVT_STATUS_TEXT, textOf(text)); }

void FrameMessageManager::setDetailText(const char* text) { postDisplay(EVT_DETAIL_TEXT, textOf(text)); }

// While sessionMessage() adds text, the notices are gathered so that they leave in one batch ahead
// of the message event. At other times gathering_ is null and each notice is posted at once.
void FrameMessageManager::lineDropped() {
  if (gathering_ != nullptr)
    gathering_->push_back(displayEvent(EVT_TRIM_SESSION_WINDOW));
  else
    postDisplay(EVT_TRIM_SESSION_WINDOW);
}

void FrameMessageManager::clearSessionMessages() {
  lineBuffer_->clear();
  // Emptied here, the window cannot lose lines that this worker gives it next.
  const bool cleared = router_ != nullptr && router_->clearSessionLines(sessionId_);
  // Posted even when the lines are already gone: kDoneOnWorker tells the receiver so, while 0 says
  // that they were not cleared here.
  postDisplay(EVT_CLEAR_SESSION_MESSAGES, {}, cleared ? kDoneOnWorker : 0);
}

void FrameMessageManager::clearGlobalMessages() {
  lineBuffer_->clear();
  postDisplay(EVT_CLEAR_GLOBAL_MESSAGES);
}

// The result is that of the log alone; whether a window showed the message does not enter it.
int FrameMessageManager::globalMessage(const char* text) {
  const std::string message = textOf(text);
  if (echo_) StdoutEcho::write(message);
  // The event gets its own copy, because the log below still needs the text.
  postDisplay(EVT_GLOBAL_MESSAGE, message);
  const int result = writeGlobalLog(message);
  if (result != MESSAGE_WRITTEN) reportLogFailure("global");
  return result;
}

// The steps build on each other: the buffer takes the text first, then the windows are offered the
// buffer's new state together with the number of dropped lines, and only if they do not take it
// can the worker have to wait. The log is written in either case, and its result is returned.
int FrameMessageManager::sessionMessage(const char* text, bool wait) {
  // Only a view: the caller's text must stay unchanged until the log has been written at the end.
  const std::string_view message = text != nullptr ? std::string_view(text) : std::string_view();
  if (echo_) StdoutEcho::write(message);
  // One trim event for each lineDropped() call during addText(). With two calls,
  // takeSessionLines() is told 2 and the message event becomes the third of the batch.
  std::vector<ConsoleEvent> events;
  {
    // The destructor resets gathering_ even when addText() throws; otherwise a later lineDropped()
    // would write into a vector that no longer exists.
    struct Gathering {
      std::vector<ConsoleEvent>*& into;
      ~Gathering() { into = nullptr; }
    } const gathering{gathering_ = &events};
    lineBuffer_->addText(message);
  }
  // Windows that take the lines on this thread have dropped the same lines as the
  // buffer and taken the new ones when this returns; the GUI thread only redraws,
  // so nothing waits for it.
  const bool taken = router_ != nullptr && router_->takeSessionLines(sessionId_, *lineBuffer_, events.size());
  // The windows have dropped these lines already, so the trims are marked; unmarked, they would
  // ask for the same removal again.
  if (taken)
    for (ConsoleEvent& trim : events) trim.number = kDoneOnWorker;
  if (wait && !taken) {
    // The worker keeps its own share: the event may be gone before the wait ends.
    const auto record = std::make_shared<SessionMessageRecord>();
    const WorkerService::QuietScope quiet;
    // The record rides on the last event, behind the trims gathered before it.
    events.push_back(displayEvent(EVT_SESSION_MESSAGE, {}, 0, record));
    if (router_ != nullptr) router_->postAll(std::move(events));
    // The result is not used: answered or given up, the message still goes to the log.
    waitForAnswer(*record);
  } else {
    events.push_back(displayEvent(EVT_SESSION_MESSAGE, {}, taken ? kDoneOnWorker : 0));
    if (router_ != nullptr) router_->postAll(std::move(events));
  }
  const int result = writeSessionLog(message);
  if (result != MESSAGE_WRITTEN) reportLogFailure("session");
  return result;
}

// Ownership stays here; the pointer is good only as long as this object lives.
MessageLineBuffer* FrameMessageManager::lineBuffer() { return lineBuffer_.get(); }

// ---------------------------------------------------------------------------------
// Programs, help, information lists and buffer windows

void FrameMessageManager::showHelp(std::int32_t flag, const char* topic) {
  if (mainWindow_ == nullptr) return;
  // Built by hand because postRequest() would fill in the session's own id.
  ConsoleEvent event;
  event.id = ID_REQ_SHOW_HELP;
  event.sessionId = flag;  // this request carries the flag in place of the session id
  event.text = textOf(topic);
  mainWindow_->post(std::move(event));
}

// Returns without waiting, so neither a failed start nor an exit code reaches the caller;
// runProgramWait() is the one that reports back.
void FrameMessageManager::runProgram(const char* commandLine) {
  postRequest(ID_REQ_RUN_PROGRAM, {}, textOf(commandLine));
}

// A result of 0 means either that the program reported 0 or that the request was given up.
std::int32_t FrameMessageManager::runProgramWait(const char* commandLine) {
  auto record = std::make_shared<RunProgramWaitRecord>();
  record->commandLine = textOf(commandLine);
  return ask(ID_REQ_RUN_PROGRAM_WAIT, record) ? record->exitCode : 0;
}

void FrameMessageManager::consoleOutput(const char* text) { postRequest(ID_REQ_CONSOLE_OUTPUT, {}, textOf(text)); }

void FrameMessageManager::abortAllSessions() { postRequest(ID_REQ_ABORT_ALL); }

// The variable's address and the element index travel as key1 and key2. removeInfoItem() sends the
// same pair with the list, so a caller must pass identical values there to name the same item.
void FrameMessageManager::addInfoItem(const char* title, VarVariant* variable, std::int32_t list,
                                      std::uint32_t elementIndex, bool asText, bool asHex) {
  auto record = std::make_shared<AddInfoItemRecord>();
  record->key1 = variable;
  record->list = list;
  record->text = textOf(title);
  record->key2 = elementIndex;
  record->asText = asText;
  record->asHex = asHex;
  ask(ID_REQ_ADD_INFO_ITEM, record);
}

void FrameMessageManager::removeInfoItem(VarVariant* variable, std::uint32_t elementIndex, std::int32_t list) {
  auto record = std::make_shared<RemoveInfoItemRecord>();
  record->key1 = variable;
  record->list = list;
  record->key2 = elementIndex;
  ask(ID_REQ_REMOVE_INFO_ITEM, record);
}

void FrameMessageManager::clearInfoList(std::int32_t list) {
  auto record = std::make_shared<ClearInfoListRecord>();
  record->list = list;
  ask(ID_REQ_CLEAR_INFO_LIST, record);
}

// The worker stands still until the answer, so the record carries the address without a copy of
// the bytes, unlike showBuffer().
void FrameMessageManager::showBufferWait(std::string title, void* data, std::uint32_t byteSize,
                                         std::uint32_t blockSize) {
  auto record = std::make_shared<ShowBufferRecord>();
  record->name = std::move(title);
  record->data = data;
  record->byteSize = byteSize;
  record->blockSize = blockSize;
  record->wait = true;
  if (leases_ != nullptr) record->lease = leases_->lease(nullptr, data, byteSize);
  ask(ID_REQ_SHOW_BUFFER, record);
}

void FrameMessageManager::showBuffer(std::string title, void* data, std::uint32_t byteSize, std::uint32_t blockSize) {
  auto record = std::make_shared<ShowBufferRecord>();
  record->name = std::move(title);
  record->data = data;
  record->byteSize = byteSize;
  record->blockSize = blockSize;
  record->wait = false;
  // The worker runs on: the lease is taken now, while the variable surely exists.
  if (leases_ != nullptr) record->lease = leases_->lease(nullptr, data, byteSize);
  // Nobody waits, so the window gets the bytes as they are now.
  if (data != nullptr && byteSize > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    record->copy.assign(bytes, bytes + byteSize);
  }
  // The share is given away only now, with lease and copy complete: from the post on the GUI may
  // read the record, so the worker must not change it any more.
  postRequest(ID_REQ_SHOW_BUFFER, std::move(record));
}

// ---------------------------------------------------------------------------------
// Sessions

std::uint32_t FrameMessageManager::newSession() {
  auto record = std::make_shared<NewSessionRecord>();
  return ask(ID_REQ_NEW_SESSION, record) ? record->newSession : kNoSession;
}

std::uint32_t FrameMessageManager::sessionId() { return static_cast<std::uint32_t>(sessionId_); }

// A request given up reads as not busy, since the record is looked at only after an answer.
bool FrameMessageManager::isSessionBusy(std::uint32_t session) {
  auto record = std::make_shared<SessionBusyRecord>();
  record->session = session;
  return ask(ID_REQ_IS_SESSION_BUSY, record) && record->busy;
}

void FrameMessageManager::selectSessionRow(std::uint32_t session) {
  auto record = std::make_shared<SessionRecord>();
  record->session = session;
  ask(ID_REQ_SELECT_SESSION_ROW, record);
}

std::int32_t FrameMessageManager::sessionContextValue(std::uint32_t session) {
  auto record = std::make_shared<ContextValueRecord>();
  record->session = session;
  return ask(ID_REQ_CONTEXT_VALUE, record) ? record->value : 0;
}

void FrameMessageManager::abortSession(std::uint32_t session) {
  auto record = std::make_shared<SessionRecord>();
  record->session = session;
  ask(ID_REQ_ABORT_SESSION, record);
}

// True only when the answer says that the session was removed; a refusal and a request given up
// both give false.
bool FrameMessageManager::closeSession(std::uint32_t session) {
  auto record = std::make_shared<CloseSessionRecord>();
  record->session = session;
  return ask(ID_REQ_CLOSE_SESSION, record) && record->removed;
}

// Waits for the answer but takes nothing from it, so the caller does not learn what became of the
// text. The same holds for executeInSession().
void FrameMessageManager::runScriptInSession(std::uint32_t session, std::string text) {
  auto record = std::make_shared<SessionTextRecord>();
  record->session = session;
  record->text = std::move(text);
  ask(ID_REQ_RUN_SCRIPT_IN_SESSION, record);
}

void FrameMessageManager::executeInSession(std::uint32_t session, std::string text) {
  auto record = std::make_shared<SessionTextRecord>();
  record->session = session;
  record->text = std::move(text);
  ask(ID_REQ_EXECUTE_IN_SESSION, record);
}

bool FrameMessageManager::queryVariable(std::uint32_t session, std::string name, std::vector<std::uint8_t>& data,
                                        std::uint32_t& byteSize) {
  // Emptied before asking, so every early or unsuccessful return leaves no stale bytes with the
  // caller.
  data.clear();
  byteSize = 0;
  auto record = std::make_shared<QueryVariableRecord>();
  record->session = session;
  record->name = std::move(name);
  if (!ask(ID_REQ_QUERY_VARIABLE, record)) return false;
  // The reported size is signed, and zero or a negative value leaves the data empty. The function
  // can still return true then: the variable was found but has no bytes to give.
  if (record->found && record->byteSize > 0) {
    // The bytes the handler copied while it held the other session; never more
    // than the size it reported.
    data = std::move(record->bytes);
    // With 8 bytes copied and 4 reported, the data is cut to 4; with 2 copied and 4 reported it
    // stays at 2. The size returned follows the data, so the two agree.
    if (data.size() > static_cast<std::uint32_t>(record->byteSize))
      data.resize(static_cast<std::uint32_t>(record->byteSize));
    byteSize = static_cast<std::uint32_t>(data.size());
  }
  return record->found;
}

void FrameMessageManager::quit(std::int32_t code) {
  // The base class handles the code first, because the request that follows can block for as long
  // as the main window takes to answer.
  MessageManager::quit(code);
  auto record = std::make_shared<QuitRecord>();
  record->exitCode = code;
  ask(ID_REQ_QUIT, record);
}

// ---------------------------------------------------------------------------------
// Debugger

void FrameMessageManager::debugLine(std::string fileName, std::int32_t line, std::int32_t& answer, bool breakpoint) {
  // Without a debugger the script goes on at once: 0 is the answer for that, and neither a post
  // nor a wait slows the line down.
  if (!debuggerAttached()) {
    answer = 0;
    return;
  }
  auto record = std::make_shared<DebugLineRecord>();
  record->fileName = std::move(fileName);
  record->line = line;
  record->breakpoint = breakpoint;
  // A request given up, as when the session is stopped at a breakpoint, yields 5 and not the 0
  // that would let the script go on.
  answer = ask(ID_REQ_DEBUG_LINE, record) ? record->action : 5;
}

// Waits although nothing comes back: the worker goes on only after the call was handled, so the
// window's call depth is up to date before the next line is asked about. debugReturn() does the
// same for the way back.
void FrameMessageManager::debugCall() {
  if (debuggerAttached()) ask(ID_REQ_DEBUG_CALL, std::make_shared<RequestRecord>());
}

void FrameMessageManager::debugReturn() {
  if (debuggerAttached()) ask(ID_REQ_DEBUG_RETURN, std::make_shared<RequestRecord>());
}

// Asked without looking at debuggerAttached(), unlike the other debugger requests here.
void FrameMessageManager::debugText(std::string text) {
  auto record = std::make_shared<DebugTextRecord>();
  record->text = std::move(text);
  ask(ID_REQ_DEBUG_TEXT, record);
}
