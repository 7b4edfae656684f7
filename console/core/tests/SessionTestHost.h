// A stand-in for the main window in the session tests: the test's own thread is the
// GUI thread. It owns the session manager, pumps the requests the workers post to
// the main window and the display events posted to the router, and has the main
// window's request dispatcher answer them, with canned dialog answers and programs
// that end at once.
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
#include <optional>
#include <string>
#include <vector>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "config/ConsoleConfig.h"
#include "console/core/ConsoleEventQueue.h"
#include "console/core/tests/ConsoleTestSupport.h"
#include "console/core/MessageLineBuffer.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "console/core/RequestDispatcher.h"
#include "console/core/SessionHost.h"
#include "console/core/SessionManager.h"
#include "console/core/StartupCommands.h"
#include "console/core/ZKVEventRouter.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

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

// The sessions of a test see a lab without drives, never the machine's own devices.
class NoDeviceLab {
 public:
  NoDeviceLab() {
    sim::LabReadResult read = sim::readLabText(R"({"zkv_lab": 1})", "lab.json", std::filesystem::temp_directory_path());
    if (read.lab) sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  }
  ~NoDeviceLab() { sim::installLab(nullptr); }
  NoDeviceLab(const NoDeviceLab&) = delete;
  NoDeviceLab& operator=(const NoDeviceLab&) = delete;
};

class TestHost : public SessionHost, public ZKVEventParent, public RequestHost {
 public:
  using Handler = std::function<void(const ConsoleEvent&)>;

 private:
  NoDeviceLab noDevices_;  // before any session

 public:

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
    dispatcher_ = std::make_unique<RequestDispatcher>(*manager, *this, config_);
  }
  ~TestHost() override {
    // As the main window's destructor: every session stopped, then the manager goes.
    if (manager) manager->stopAll();
    dispatcher_.reset();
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
  int startSession(int id) override {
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
  int newSession() { return dispatcher_->newSession(); }

  // ---- the request dispatcher's host: canned answers --------------------------------
  void showPause() override {}
  std::optional<std::string> enterText(TextEntry, const std::string&, const std::string&) override {
    if (inputCancelled) return std::nullopt;
    return inputText;
  }
  // Choosers confirm what they were opened with.
  std::optional<std::string> chooseFile(bool, const std::string&, const std::string&,
                                        const std::string& initial) override {
    return initial;
  }
  std::optional<std::string> chooseDirectory(const std::string&, const std::string& initial) override {
    return initial;
  }
  void selectDrives(std::string&, std::string&, std::int32_t, std::string&) override {}
  void openButtonDialog(const ConsoleEvent& event, const std::string&) override {
    if (auto r = event.recordAs<ButtonDialogRecord>()) r->choice = buttonChoice;
    if (event.record) event.record->post();
  }
  // A buffer window closed at once.
  void showBufferWindow(std::vector<BufferDescriptor>, int, std::shared_ptr<ShowBufferRecord> request) override {
    if (request) request->post();
  }
  bool startProgram(const std::string& commandLine) override {
    programs.push_back(commandLine);
    return true;
  }
  bool startProgram(const std::string& commandLine, std::function<void(int)> exited) override {
    programs.push_back(commandLine);
    exited(programExitCode);
    return true;
  }
  void wakeUpIdle() override {}
  void refreshSessionPanel() override {}
  void showHelpContents() override {}
  void addSessionRow(int) override {}
  void selectSessionRow(int) override {}
  bool closeSession(int id) override { return manager->sessionCount() != 1 && manager->removeSession(id); }
  void setExitCode(std::int32_t code) override { exitCode = code; }
  void closeWindow() override { quitRequested = true; }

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

  // Canned dialog answers, and the programs started.
  std::string inputText = "typed";
  bool inputCancelled = false;
  std::int32_t buttonChoice = 1;
  std::vector<std::string> programs;
  int programExitCode = 0;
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
  void answer(const ConsoleEvent& event) { dispatcher_->dispatch(event); }

  ConsoleConfig defaultConfig_;
  const ConsoleConfig* config_;
  std::unique_ptr<RequestDispatcher> dispatcher_;
  std::map<int, Handler> handlers_;
  std::mutex wakeMutex_;
  std::condition_variable wakeUp_;
  bool woken_ = false;
};

}  // namespace session_test
