// The main window's side of the engine requests, without a display. Every request
// a session's worker posts to the main window is dispatched here on the GUI thread
// and answered exactly once: by the dispatcher on every path, by the button dialog
// it had the window open, or by the waiter of the program it had started. What
// needs the toolkit (dialogs, panels, program starts, the window itself) the window
// supplies through RequestHost; the rules (session -1, holding the session, the
// answers, their order) are the dispatcher's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/BufferViews.h"
#include "console/core/ConsoleEvent.h"

class ConsoleConfig;
class DebuggerHookup;
class SessionManager;

class RequestHost {
 public:
  enum class TextEntry { String, Hex, Decimal };

  virtual ~RequestHost() = default;

  // ---- modal dialogs: each returns once the user has closed it --------------------
  // 238: "Press OK to continue".
  virtual void showPause() = 0;
  // 239-241: the confirmed text, or none when cancelled.
  virtual std::optional<std::string> enterText(TextEntry kind, const std::string& prompt,
                                               const std::string& initial) = 0;
  // 242 (name only) and 244 (full path): the chosen file, or none.
  virtual std::optional<std::string> chooseFile(bool nameOnly, const std::string& title, const std::string& filter,
                                                const std::string& initial) = 0;
  // 243: the chosen directory, or none.
  virtual std::optional<std::string> chooseDirectory(const std::string& title, const std::string& initial) = 0;
  // 246: the dialog edits the drive list and the file name.
  virtual void selectDrives(std::string& driveList, std::string& fileName, std::int32_t returnFileName,
                            std::string& fileMask) = 0;

  // 245: opens the modeless button dialog, which answers the event's record itself.
  virtual void openButtonDialog(const ConsoleEvent& event, const std::string& buttons) = 0;
  // 256: a buffer window on the buffers (the script's first), which answers the
  // waiting request, when there is one, as it closes; an empty list answers it at
  // once.
  virtual void showBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                                std::shared_ptr<ShowBufferRecord> request) = 0;

  // ---- programs ---------------------------------------------------------------------
  // 248: starts the command line and forgets it; false when it could not be started.
  virtual bool startProgram(const std::string& commandLine) = 0;
  // 249: starts the command line; `exited` gets its exit code, on another thread.
  // False when it could not be started (`exited` never runs then).
  virtual bool startProgram(const std::string& commandLine, std::function<void(int)> exited) = 0;

  // ---- the window and its panels ----------------------------------------------------
  // A request of session -1: the idle processing only.
  virtual void wakeUpIdle() = 0;
  // A console line in the global message window (a program that did not start).
  virtual void showGlobalMessage(const std::string& text) = 0;
  // 251, 252, 254: the session grid follows the information lists.
  virtual void refreshSessionPanel() = 0;
  // 260
  virtual void showHelpContents() = 0;
  // 261: the new session's row, its worker and start-up commands (an eSessionResult
  // of SessionManager::startSession), and its selection.
  virtual void addSessionRow(int id) = 0;
  virtual int startSession(int id) = 0;
  // 261 and 263
  virtual void selectSessionRow(int id) = 0;
  // 266: false for the last session or when it could not be removed.
  virtual bool closeSession(int id) = 0;
  // 250 and the end of an unattended run: the process exit code, then, once the
  // sessions are stopped, the window closes.
  virtual void setExitCode(std::int32_t code) = 0;
  virtual void closeWindow() = 0;
};

class RequestDispatcher {
 public:
  // The configuration tells an unattended run (null: ConsoleConfig::instance()).
  RequestDispatcher(SessionManager& sessions, RequestHost& host, const ConsoleConfig* config = nullptr);
  RequestDispatcher(const RequestDispatcher&) = delete;
  RequestDispatcher& operator=(const RequestDispatcher&) = delete;

  // The debugger windows (requests 270-273) and the buffer windows (256, and the
  // repaint at 237) the requests reach; without them (null) a line runs on, a buffer
  // request is answered at once and the others as they came.
  void setDebugger(DebuggerHookup* debugger) { debugger_ = debugger; }
  void setBufferViews(BufferViews* views) { bufferViews_ = views; }

  // Handles one request (ids 237-273; others are answered as they came).
  void dispatch(const ConsoleEvent& event);
  // A new session as request 261 and the window's own New Session make one: its
  // row, its worker and start-up commands, its selection once started. Its id.
  int newSession();

 private:
  // Requests answered later (a dialog, a program's waiter) or before the handler's
  // end (quit); true when handled.
  bool dispatchDeferred(const ConsoleEvent& event);
  // True (and the idle processing woken) for a request of session -1.
  bool wakeUpOnly(int session);
  void sessionReady(int session);
  void sessionEnded(int session, std::int32_t exitCode);
  void reportNotStarted(const std::string& commandLine);
  void modalDialog(const ConsoleEvent& event);
  void runProgramWait(const ConsoleEvent& event);
  void quit(const ConsoleEvent& event);
  void queryVariable(const ConsoleEvent& event);
  void infoListRequest(const ConsoleEvent& event);
  // 256 with buffer windows: the window answers the waiting form when it closes.
  void showBuffer(const ConsoleEvent& event);
  // 271-273 (270 is deferred: a stop keeps it pending). Workers without an attached
  // debugger window do not send them.
  void debugRequest(const ConsoleEvent& event);

  SessionManager& sessions_;
  RequestHost& host_;
  const ConsoleConfig& config_;
  DebuggerHookup* debugger_ = nullptr;
  BufferViews* bufferViews_ = nullptr;
};
