// A stand-in for the main window in the session tests: the test's own thread is the
// GUI thread. It owns the session manager, pumps the requests the workers post to
// the main window and the display events posted to the router, and answers each
// request as the main window does (session ready, dialogs with canned answers, the
// session operations of other sessions, quit).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/core/AcquireSessionMutex.h"
#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "config/ConsoleConfig.h"
#include "console/core/ConsoleEventQueue.h"
#include "console/core/tests/ConsoleTestSupport.h"
#include "console/core/MessageLineBuffer.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "console/core/SessionHost.h"
#include "console/core/SessionManager.h"
#include "console/core/StartupCommands.h"
#include "console/core/ZKVEventRouter.h"

namespace session_test {

using namespace std::chrono_literals;

// Every session's engine gets the real built-in plug-ins, as the program sets up.
inline void useBuiltinPlugIns() {
  static const bool done = [] {
    PlugInLoader::setDefaultPlugIns(builtinPlugIns());
    return true;
  }();
  (void)done;
}

// A temporary folder for the scripts and logs of one test.
class ScriptDir {
 public:
  ScriptDir() {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("zkv_sessions_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(root_);
  }
  ~ScriptDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;

  // Writes the file and returns its full path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string read(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

class TestHost : public SessionHost, public ZKVEventParent {
 public:
  using Handler = std::function<void(const ConsoleEvent&)>;

  // The manager is built by the caller's factory when given (a manager with test
  // workers), else a plain SessionManager.
  explicit TestHost(const ConsoleConfig* config = nullptr,
                    std::function<std::unique_ptr<SessionManager>(TestHost&)> factory = {})
      : config_(config != nullptr ? config : &defaultConfig_) {
    useBuiltinPlugIns();
    mainWindow.setWakeUp([this] { wake(); });
    router.setWakeUp([this] { wake(); });
    router.addListener(this);
    manager = factory ? factory(*this) : std::make_unique<SessionManager>(this, &mainWindow, &router, config_);
  }
  ~TestHost() override {
    // As the main window's destructor: every session stopped, then the manager goes.
    if (manager) manager->stopAll();
    manager.reset();
    router.removeListener(this);
  }

  // ---- the main window's side -----------------------------------------------------
  void setSessionBusy(int id, bool) override { busy.push_back(id); }
  void setSessionReady(int id) override { ready.push_back(id); }
  void showGlobalMessage(const std::string& text) override { globalMessages.push_back(text); }

  int OnZKVEvent(int eventId, const ConsoleEvent& event) override {
    if (eventId == EVT_GLOBAL_MESSAGE) globalText += event.text;
    // As the message window: the complete lines of the session's buffer.
    if (eventId == EVT_SESSION_MESSAGE) {
      if (MessageLineBuffer* buffer = manager->messageBuffer(event.sessionId)) {
        std::string& text = sessionOutput[event.sessionId];
        for (bool complete = true; complete;) {
          std::string line = buffer->nextLine(complete);
          if (complete) text += line + "\n";
        }
      }
    }
    // The message window took the pending lines.
    if (event.record) event.record->post();
    return 0;
  }

  // As the main window starts a session: the worker, then the start-up commands.
  int startSession(int id) {
    const int result = manager->startSession(id);
    StartupSettings settings;
    settings.sessionId = id;
    settings.commandLineStartupScript = config_->startupScript;
    settings.startupScriptSetting = startupScriptSetting;
    config_->getScriptArguments(settings.scriptArguments);
    settings.scriptMode = config_->scriptMode;
    const StartupCommandList list = startupCommands(settings);
    if (!list.globalMessage.empty()) showGlobalMessage(list.globalMessage);
    for (const StartupCommand& command : list.commands)
      manager->executeCommand(id, QueuedCommand{command.text, false, 0, command.keepOnAbort});
    return result;
  }

  // A new session as request 261 makes one.
  int newSession() {
    const int id = manager->createSession();
    startSession(id);
    return id;
  }

  // Handles what is queued, then waits for more until the condition holds; false
  // after the limit.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pumpOnce();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Woken by every post; the short step also catches conditions that change
      // without one (an abort thread reaching the engine).
      std::unique_lock lock(wakeMutex_);
      wakeUp_.wait_for(lock, 2ms, [this] { return woken_; });
      woken_ = false;
    }
  }

  // Until the session has asked for a command with nothing queued.
  bool waitIdle(int id, std::chrono::milliseconds limit = 30s) {
    return pumpUntil([&] { return manager->isWaiting(id) && manager->hasRunningThread(id); }, limit);
  }

  // Runs the command in the session and waits until the session is idle again.
  bool runCommand(int id, const std::string& text, std::chrono::milliseconds limit = 30s) {
    manager->executeCommand(id, text, 0, false);
    return waitIdle(id, limit);
  }

  // The session's message window text: its lines joined with line feeds.
  std::string sessionText(int id) {
    MessageLineBuffer* buffer = manager->messageBuffer(id);
    if (buffer == nullptr) return {};
    buffer->lock();
    std::string text;
    const std::size_t count = buffer->lineCount();
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += '\n';
      text += buffer->lineAt(i);
    }
    buffer->unlock();
    return text;
  }

  std::size_t count(int requestId) const {
    std::size_t n = 0;
    for (const ConsoleEvent& event : handled)
      if (event.id == requestId) ++n;
    return n;
  }

  // Replaces the answer to one request id.
  void on(int requestId, Handler handler) { handlers_[requestId] = std::move(handler); }

  std::unique_ptr<SessionManager> manager;
  console_test::MainWindowQueue mainWindow;
  ZKVEventRouter router;

  std::vector<int> busy;
  std::vector<int> ready;
  std::vector<std::string> globalMessages;  // the host's own
  std::string globalText;                   // the global message window
  std::map<int, std::string> sessionOutput;  // complete lines of each session's window
  std::vector<ConsoleEvent> handled;        // every request, in order
  std::string startupScriptSetting;

  // Canned dialog answers.
  std::string inputText = "typed";
  bool inputCancelled = false;
  std::int32_t buttonChoice = 1;
  // Request 250.
  bool quitRequested = false;
  std::int32_t exitCode = 1;

 private:
  void wake() {
    {
      std::lock_guard lock(wakeMutex_);
      woken_ = true;
    }
    wakeUp_.notify_all();
  }

  void pumpOnce() {
    for (;;) {
      // A worker posted its display events before any later request.
      router.processPendingEvents();
      std::optional<ConsoleEvent> event = mainWindow.take();
      if (!event) return;
      handled.push_back(*event);
      const auto custom = handlers_.find(event->id);
      if (custom != handlers_.end()) {
        custom->second(*event);
      } else {
        answer(*event);
      }
    }
  }

  // What the main window does for each request.
  void answer(const ConsoleEvent& event) {
    SessionManager& m = *manager;
    const RequestReply reply(event.record);
    switch (event.id) {
      case ID_SESSION_READY:
        m.handleSessionReady(event.sessionId);
        break;
      case ID_REQ_INPUT_STRING:
      case ID_REQ_INPUT_HEX:
      case ID_REQ_INPUT_DECIMAL: {
        const AcquireSessionMutex hold(&m, event.sessionId);
        if (!hold.ok()) break;
        if (auto r = event.recordAs<InputStringRecord>()) {
          r->text = inputCancelled ? "" : inputText;
          r->cancelled = inputCancelled;
        } else if (auto n = event.recordAs<InputNumberRecord>()) {
          n->text = inputCancelled ? "" : inputText;
          n->cancelled = inputCancelled;
        }
        break;
      }
      case ID_REQ_BUTTON_DIALOG:
        if (auto r = event.recordAs<ButtonDialogRecord>()) r->choice = buttonChoice;
        break;
      case ID_REQ_QUIT:
        if (auto r = event.recordAs<QuitRecord>()) exitCode = r->exitCode;
        quitRequested = true;
        if (event.record) event.record->post();  // answered before the sessions stop
        m.stopAll();
        break;
      case ID_REQ_ADD_INFO_ITEM: {
        const AcquireSessionMutex hold(&m, event.sessionId);
        if (auto r = event.recordAs<AddInfoItemRecord>(); r && hold.ok())
          m.addInfoItem(event.sessionId, SessionInfoItem{r->text, r->key1, r->key2, r->asText, r->asHex}, r->list);
        break;
      }
      case ID_REQ_REMOVE_INFO_ITEM: {
        const AcquireSessionMutex hold(&m, event.sessionId);
        if (auto r = event.recordAs<RemoveInfoItemRecord>(); r && hold.ok())
          m.removeInfoItem(event.sessionId, r->key1, r->key2, r->list);
        break;
      }
      case ID_REQ_CLEAR_INFO_LIST: {
        const AcquireSessionMutex hold(&m, event.sessionId);
        if (auto r = event.recordAs<ClearInfoListRecord>(); r && hold.ok()) m.clearInfoList(event.sessionId, r->list);
        break;
      }
      case ID_REQ_ABORT_ALL:
        m.abortAll();
        break;
      case ID_REQ_NEW_SESSION: {
        const int id = newSession();
        if (auto r = event.recordAs<NewSessionRecord>()) r->newSession = static_cast<std::uint32_t>(id);
        break;
      }
      case ID_REQ_IS_SESSION_BUSY:
        if (auto r = event.recordAs<SessionBusyRecord>()) {
          r->busy = false;
          const AcquireSessionMutex hold(&m, static_cast<int>(r->session));
          if (hold.ok()) r->busy = !m.isWaiting(static_cast<int>(r->session));
        }
        break;
      case ID_REQ_CONTEXT_VALUE:
        if (auto r = event.recordAs<ContextValueRecord>()) r->value = m.contextValue(static_cast<int>(r->session));
        break;
      case ID_REQ_ABORT_SESSION:
        if (auto r = event.recordAs<SessionRecord>()) m.abortSession(static_cast<int>(r->session));
        break;
      case ID_REQ_CLOSE_SESSION:
        if (auto r = event.recordAs<CloseSessionRecord>()) {
          const int target = static_cast<int>(r->session);
          r->removed = m.sessionCount() != 1 && m.removeSession(target);
        }
        break;
      case ID_REQ_RUN_SCRIPT_IN_SESSION:
        if (auto r = event.recordAs<SessionTextRecord>())
          m.executeCommand(static_cast<int>(r->session), "run " + r->text + ";", 0, true);
        break;
      case ID_REQ_EXECUTE_IN_SESSION:
        if (auto r = event.recordAs<SessionTextRecord>())
          m.executeCommand(static_cast<int>(r->session), r->text + ";", 0, true);
        break;
      case ID_REQ_QUERY_VARIABLE:
        if (auto r = event.recordAs<QueryVariableRecord>()) {
          const int target = static_cast<int>(r->session);
          r->found = false;
          if (!m.isWaiting(target)) break;
          const AcquireSessionMutex hold(&m, target);
          VariableLocation where;
          if (hold.ok() && m.queryVariable(target, r->name, where) == 11) {
            r->found = true;
            r->address = where.address;
            r->byteSize = static_cast<std::int32_t>(where.size);
            const auto* bytes = static_cast<const std::uint8_t*>(where.address);
            r->bytes.assign(bytes, bytes + where.size);
          }
        }
        break;
      default:
        break;  // pause, buffers, debugger, programs: answered as they came
    }
  }

  ConsoleConfig defaultConfig_;
  const ConsoleConfig* config_;
  std::map<int, Handler> handlers_;
  std::mutex wakeMutex_;
  std::condition_variable wakeUp_;
  bool woken_ = false;
};

}  // namespace session_test
