// The engine's one way out to the user: output lines, status texts and gauges,
// dialogs, program starts, operations on other sessions and debugger notifications.
// The base writes messages to standard output and to two message log files (opened
// from the "-fn=" / "-fo=" script parameters of the command line), keeps the exit
// code given to quit and prints the source line of a debugger line notification.
// The console derives its own manager from it and keeps the base's log files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScriptManager.h"

class ConsoleConfig;
class MessageLineBuffer;
class VarVariant;

// Results of globalMessage, sessionMessage and the log writer.
enum eMessageResult : int {
  MESSAGE_WRITTEN = 0,
  MESSAGE_LOG_NOT_OPEN = 1,  // the log was enabled but had no file; it is disabled now
  MESSAGE_SHORT_WRITE = 3,   // the log write fell short (log disabled now) or stdout failed
};

class MessageManager {
 public:
  // Takes ConsoleConfig::instance() and opens the log named by its script arguments.
  MessageManager();
  // Uses the given configuration (none for null: no log is opened). The object must
  // outlive the manager.
  explicit MessageManager(const ConsoleConfig* config);

  MessageManager(const MessageManager&) = delete;
  MessageManager& operator=(const MessageManager&) = delete;

  // The virtual operations keep this order; derived managers rely on it. Texts
  // passed as const char* may be null, which counts as the empty text.

  // Closes both logs.
  virtual ~MessageManager();

  virtual void pause();
  virtual void inputString(std::string& text, const char* title, bool& cancelled);
  virtual void inputHex(std::string& text, bool& cancelled);
  virtual void inputDecimal(std::string& text, bool& cancelled);
  virtual void selectFileName(std::string& text, const char* title, const char* filter);
  virtual void selectFilePath(std::string& text, const char* title, const char* filter);
  virtual void selectDirectory(std::string& text, const char* title);
  virtual void selectDrives(std::string& driveList, std::string& fileName, std::int32_t& returnFileName,
                            std::string& fileMask);
  // One button per text; the form of the text is the console's.
  virtual void buttonDialog(std::string& buttons, std::int32_t& chosen);
  virtual void setOverallProgress(std::int32_t value);
  virtual void setTestProgress(std::int32_t value);
  virtual void setSessionLabel(const char* text);
  virtual void setStatusText(const char* text);
  virtual void setDetailText(const char* text);
  // The session's line buffer dropped its oldest line.
  virtual void lineDropped();
  virtual void showHelp(std::int32_t flag, const char* topic);
  // Starts a program and does not wait.
  virtual void runProgram(const char* commandLine);
  // Runs a program and returns its exit code; the base returns 0.
  virtual std::int32_t runProgramWait(const char* commandLine);
  virtual void clearSessionMessages();
  virtual void clearGlobalMessages();
  // Standard output (flushed) and the global log; returns an eMessageResult.
  virtual int globalMessage(const char* text);
  // Standard output (flushed) and the session log; the wait flag is the console's.
  virtual int sessionMessage(const char* text, bool wait);
  // Standard output without a flush.
  virtual void consoleOutput(const char* text);
  virtual void abortAllSessions();
  virtual void addInfoItem(const char* title, VarVariant* variable, std::int32_t list, std::uint32_t elementIndex,
                           bool asText, bool asHex);
  virtual void removeInfoItem(VarVariant* variable, std::uint32_t elementIndex, std::int32_t list);
  virtual void clearInfoList(std::int32_t list);
  // Buffer window over byteSize bytes at data; waits until it is closed.
  virtual void showBufferWait(std::string title, void* data, std::uint32_t byteSize, std::uint32_t blockSize);
  // The same window without waiting.
  virtual void showBuffer(std::string title, void* data, std::uint32_t byteSize, std::uint32_t blockSize);
  // The session's message line buffer; the base has none.
  virtual MessageLineBuffer* lineBuffer();
  // A log opened by name receives every later session (global) message, appended.
  virtual void openSessionLog(const std::string& name);
  virtual void closeSessionLog();
  virtual void openGlobalLog(const char* name);
  virtual void closeGlobalLog();
  // Id of a new, started session.
  virtual std::uint32_t newSession() = 0;
  // Id of the session this manager serves.
  virtual std::uint32_t sessionId() = 0;
  virtual bool isSessionBusy(std::uint32_t session) = 0;
  virtual void selectSessionRow(std::uint32_t session) = 0;
  // That session's status code, -1 without a running worker.
  virtual std::int32_t sessionContextValue(std::uint32_t session) = 0;
  virtual void abortSession(std::uint32_t session) = 0;
  // False for the last session.
  virtual bool closeSession(std::uint32_t session) = 0;
  // Runs the script the text names in that session.
  virtual void runScriptInSession(std::uint32_t session, std::string text) = 0;
  // Executes the text as a command in that session.
  virtual void executeInSession(std::uint32_t session, std::string text) = 0;
  // A copy of all bytes of that session's script variable from its first element
  // (byteSize == data.size()); false with data empty and byteSize 0 otherwise.
  virtual bool queryVariable(std::uint32_t session, std::string name, std::vector<std::uint8_t>& data,
                             std::uint32_t& byteSize) = 0;
  // Stores the exit code.
  virtual void quit(std::int32_t code);
  // Debugger line notification. The base prints "<file>: <source line>\n" as a global
  // message and answers 0 (go on); an answer of 5 stops the script.
  virtual void debugLine(std::string fileName, std::int32_t line, std::int32_t& answer, bool breakpoint);
  virtual void debugCall();
  virtual void debugReturn();
  virtual void debugText(std::string text);

  std::int32_t exitCode() const { return exitCode_; }
  const std::string& sessionLogName() const { return sessionLogName_; }
  const std::string& globalLogName() const { return globalLogName_; }
  bool sessionLogEnabled() const { return sessionLogEnabled_; }
  bool globalLogEnabled() const { return globalLogEnabled_; }
  // Why the last log open was refused or failed; empty after a successful open.
  const std::string& logOpenError() const { return logOpenError_; }

 protected:
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  using LogFile = std::unique_ptr<std::FILE, FileCloser>;

  // Appends the text (no terminator, no added line break) to a log and flushes it.
  // 0 and nothing written while the log is disabled; 1 and the log disabled when it
  // is enabled without a file; 3 and the log disabled when the write or the flush
  // fell short; 0 otherwise.
  static int writeLog(std::string_view text, std::FILE* file, bool& enabled);
  int writeSessionLog(std::string_view text);
  int writeGlobalLog(std::string_view text);

  // Writes the text to standard output; false when the stream is in a failed state
  // afterwards.
  static bool writeStandardOutput(std::string_view text, bool flush);

  // Opens a log file for appending with reading allowed. Refuses (null) a name that
  // names an existing file that is not a regular file, such as a device node, and
  // sets logOpenError_ with the reason.
  LogFile openLogFile(const std::string& name);
  // Creates the file or empties it; refuses non-regular files like openLogFile.
  bool emptyLogFile(const std::string& name);

  std::string sessionLogName_;
  std::string globalLogName_;
  bool sessionLogEnabled_ = false;
  bool globalLogEnabled_ = false;
  std::int32_t exitCode_ = 0;
  ScriptManager scriptManager_;  // fetches the source line for debugLine only
  LogFile sessionLog_;
  LogFile globalLog_;
  const ConsoleConfig* config_ = nullptr;
  std::string logOpenError_;

 private:
  // Opens the log named by the first "-fn=" / "-fo=" script argument, if any.
  void openCommandLineLogs();
  void reportLogOpenError(std::string reason);
};
