// A session's message manager inside the console. Everything the engine, the
// plug-ins or the test logger of a session show or ask turns into a posted event:
// display events (2000-2010) for the event router, requests (237-273) for the main
// window, whose handlers do the work on the GUI thread. A request that needs an
// answer carries a shared record and blocks the worker until the handler posts it,
// or until the session is stopped; then the operation returns its give-up answers.
// Session messages go into the session's line buffer; with the echo flag
// ("-stdout") every message is also written to standard output (StdoutEcho). The
// message log files are the base's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/ConsoleEvent.h"
#include "console/core/MessageLineBuffer.h"
#include "engine/MessageManager.h"

class BufferLeaseRegistry;
class ConsoleConfig;
class ConsoleEventSink;

class FrameMessageManager : public MessageManager {
 public:
  // Interval in which a waiting request notices that its session was stopped.
  static constexpr std::chrono::milliseconds kWaitStep{100};
  // newSession's answer when its wait gave up: names no session.
  static constexpr std::uint32_t kNoSession = 0xFFFFFFFFU;

  // Reads ConsoleConfig::instance(). Requests go to the main window, display
  // events to the router; either may be null, and then nothing is posted to it.
  FrameMessageManager(ConsoleEventSink* mainWindow, std::int32_t sessionId, ConsoleEventSink* router);
  // The same with the given configuration (null: no echo, no log).
  FrameMessageManager(ConsoleEventSink* mainWindow, std::int32_t sessionId, ConsoleEventSink* router,
                      const ConsoleConfig* config);
  // Deletes the line buffer; the base then closes both logs.
  ~FrameMessageManager() override;

  void pause() override;
  void inputString(std::string& text, const char* title, bool& cancelled) override;
  void inputHex(std::string& text, bool& cancelled) override;
  void inputDecimal(std::string& text, bool& cancelled) override;
  void selectFileName(std::string& text, const char* title, const char* filter) override;
  void selectFilePath(std::string& text, const char* title, const char* filter) override;
  void selectDirectory(std::string& text, const char* title) override;
  void selectDrives(std::string& driveList, std::string& fileName, std::int32_t& returnFileName,
                    std::string& fileMask) override;
  void buttonDialog(std::string& buttons, std::int32_t& chosen) override;
  void setOverallProgress(std::int32_t value) override;
  void setTestProgress(std::int32_t value) override;
  void setSessionLabel(const char* text) override;
  void setStatusText(const char* text) override;
  void setDetailText(const char* text) override;
  void lineDropped() override;
  void showHelp(std::int32_t flag, const char* topic) override;
  void runProgram(const char* commandLine) override;
  std::int32_t runProgramWait(const char* commandLine) override;
  void clearSessionMessages() override;
  void clearGlobalMessages() override;
  int globalMessage(const char* text) override;
  // With the wait flag the worker returns only after the message window took the
  // pending lines (or the session was stopped). A window that takes them on the
  // worker's thread (ConsoleEventSink::takeSessionLines) has done so before the
  // event is posted, and then nothing waits.
  int sessionMessage(const char* text, bool wait) override;
  // Request 253 only; nothing is written to standard output.
  void consoleOutput(const char* text) override;
  void abortAllSessions() override;
  void addInfoItem(const char* title, VarVariant* variable, std::int32_t list, std::uint32_t elementIndex, bool asText,
                   bool asHex) override;
  void removeInfoItem(VarVariant* variable, std::uint32_t elementIndex, std::int32_t list) override;
  void clearInfoList(std::int32_t list) override;
  void showBufferWait(std::string title, void* data, std::uint32_t byteSize, std::uint32_t blockSize) override;
  void showBuffer(std::string title, void* data, std::uint32_t byteSize, std::uint32_t blockSize) override;
  MessageLineBuffer* lineBuffer() override;
  std::uint32_t newSession() override;
  std::uint32_t sessionId() override;
  bool isSessionBusy(std::uint32_t session) override;
  void selectSessionRow(std::uint32_t session) override;
  std::int32_t sessionContextValue(std::uint32_t session) override;
  void abortSession(std::uint32_t session) override;
  bool closeSession(std::uint32_t session) override;
  void runScriptInSession(std::uint32_t session, std::string text) override;
  void executeInSession(std::uint32_t session, std::string text) override;
  bool queryVariable(std::uint32_t session, std::string name, std::vector<std::uint8_t>& data,
                     std::uint32_t& byteSize) override;
  // Stores the exit code, then request 250.
  void quit(std::int32_t code) override;
  // The line, call and return notifications (a `breakpoint` directive's too) reach
  // the main window only while the debugger flag is set; otherwise they are answered
  // at once as the main window answers them without a debugger (0, go on).
  void debugLine(std::string fileName, std::int32_t line, std::int32_t& answer, bool breakpoint) override;
  void debugCall() override;
  void debugReturn() override;
  void debugText(std::string text) override;

  // The session's leases, through which buffer windows reach the bytes a script
  // shows (none: the windows get no lease).
  void setBufferLeases(BufferLeaseRegistry* leases) { leases_ = leases; }

  bool echoToStdout() const { return echo_; }

  // Whether a debugger window is attached to the session: set and cleared by the GUI
  // thread, read by the worker on every notification. By default the manager's own
  // flag; useDebuggerFlag makes it read one that its session owns (which must
  // outlive the manager): the worker's, set while a window is attached and debug
  // mode is on.
  void setDebuggerAttached(bool attached) { attached_->store(attached, std::memory_order_release); }
  bool debuggerAttached() const { return attached_->load(std::memory_order_acquire); }
  void useDebuggerFlag(std::atomic<bool>& flag) { attached_ = &flag; }

 private:
  // Waits for the handler's answer in steps of kWaitStep; gives up when a step
  // passes while the calling thread's engine context is stopped, or when the event
  // was dropped undelivered. True when it gave up: the record must not be read.
  bool waitForAnswer(RequestRecord& record);

  ConsoleEvent displayEvent(RouterEventId id, std::string text = {}, std::int64_t number = 0,
                            std::shared_ptr<RequestRecord> record = {}) const;
  void postDisplay(RouterEventId id, std::string text = {}, std::int64_t number = 0,
                   std::shared_ptr<RequestRecord> record = {});
  void postRequest(FrameRequestId id, std::shared_ptr<RequestRecord> record = {}, std::string text = {});
  // Posts a request with its record and waits; true when it was answered.
  bool ask(FrameRequestId id, std::shared_ptr<RequestRecord> record);
  // The message box of a failed log write; `which` is "global" or "session".
  void reportLogFailure(std::string_view which);

  std::int32_t sessionId_;
  ConsoleEventSink* mainWindow_;
  ConsoleEventSink* router_;
  BufferLeaseRegistry* leases_ = nullptr;
  bool echo_;
  std::unique_ptr<MessageLineBuffer> lineBuffer_;
  // While a session message is added: the trims of the lines it pushes out, posted
  // together with the message (one wake-up of the GUI thread per line).
  std::vector<ConsoleEvent>* gathering_ = nullptr;
  std::atomic<bool> ownAttached_{false};
  std::atomic<bool>* attached_ = &ownAttached_;
};
