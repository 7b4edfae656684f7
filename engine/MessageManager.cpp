#include "engine/MessageManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <utility>

#include "config/ConsoleConfig.h"

namespace {

constexpr std::string_view kEmptyFirst = "-fn=";
constexpr std::string_view kAppend = "-fo=";

// The script search of a manager built without a configuration: no paths of its own.
const ConsoleConfig& emptyConfig() {
  static const ConsoleConfig config;
  return config;
}

// The "-fn=" log of the command line is emptied once per process, by the first
// message manager that opens it: every session's manager opens the same log, and a
// later session must not wipe what the earlier ones wrote. True for the first call
// with a name.
bool firstToEmpty(const std::string& name) {
  static std::mutex mutex;
  static std::set<std::string> emptied;
  const std::lock_guard lock(mutex);
  return emptied.insert(name).second;
}

std::string_view textOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Opens a log path without following it into anything but a regular file: an
// existing name must be a regular file before it is opened, and the descriptor is
// checked again afterwards in case the name changed in between. O_NONBLOCK keeps a
// FIFO from blocking the open; it is cleared before the file is used.
int openRegular(const std::string& name, int flags, std::string& reason) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
    return -1;
  }
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
    ::close(fd);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace

MessageManager::MessageManager() : MessageManager(&ConsoleConfig::instance()) {}

MessageManager::MessageManager(const ConsoleConfig* config)
    : scriptManager_(config != nullptr ? *config : emptyConfig()), config_(config) {
  openCommandLineLogs();
}

void MessageManager::openCommandLineLogs() {
  if (config_ == nullptr || config_->scriptMode == 0) return;
  std::vector<std::string> arguments;
  config_->getScriptArguments(arguments);
  std::string name;
  bool found = false;
  for (const std::string& argument : arguments) {
    const std::string_view word(argument);
    if (word.starts_with(kEmptyFirst)) {
      name = argument.substr(kEmptyFirst.size());
      if (firstToEmpty(name)) emptyLogFile(name);
      found = true;
      break;
    }
    if (word.starts_with(kAppend)) {
      name = argument.substr(kAppend.size());
      found = true;
      break;
    }
  }
  if (!found) return;
  openSessionLog(name);
  openGlobalLog(name.c_str());
}

MessageManager::~MessageManager() {
  // The base's own operations: a derived manager is already gone here.
  MessageManager::closeSessionLog();
  MessageManager::closeGlobalLog();
}

void MessageManager::pause() {}
void MessageManager::inputString(std::string&, const char*, bool&) {}
void MessageManager::inputHex(std::string&, bool&) {}
void MessageManager::inputDecimal(std::string&, bool&) {}
void MessageManager::selectFileName(std::string&, const char*, const char*) {}
void MessageManager::selectFilePath(std::string&, const char*, const char*) {}
void MessageManager::selectDirectory(std::string&, const char*) {}
void MessageManager::selectDrives(std::string&, std::string&, std::int32_t&, std::string&) {}
void MessageManager::buttonDialog(std::string&, std::int32_t&) {}
void MessageManager::setOverallProgress(std::int32_t) {}
void MessageManager::setTestProgress(std::int32_t) {}
void MessageManager::setSessionLabel(const char*) {}
void MessageManager::setStatusText(const char*) {}
void MessageManager::setDetailText(const char*) {}
void MessageManager::lineDropped() {}
void MessageManager::showHelp(std::int32_t, const char*) {}
void MessageManager::runProgram(const char*) {}
std::int32_t MessageManager::runProgramWait(const char*) { return 0; }
void MessageManager::clearSessionMessages() {}
void MessageManager::clearGlobalMessages() {}

int MessageManager::globalMessage(const char* text) {
  const std::string_view message = textOf(text);
  const bool outputOk = writeStandardOutput(message, true);
  const int result = writeGlobalLog(message);
  return result == MESSAGE_WRITTEN && !outputOk ? MESSAGE_SHORT_WRITE : result;
}

int MessageManager::sessionMessage(const char* text, bool /*wait*/) {
  const std::string_view message = textOf(text);
  const bool outputOk = writeStandardOutput(message, true);
  const int result = writeSessionLog(message);
  return result == MESSAGE_WRITTEN && !outputOk ? MESSAGE_SHORT_WRITE : result;
}

void MessageManager::consoleOutput(const char* text) { writeStandardOutput(textOf(text), false); }

void MessageManager::abortAllSessions() {}
void MessageManager::addInfoItem(const char*, VarVariant*, std::int32_t, std::uint32_t, bool, bool) {}
void MessageManager::removeInfoItem(VarVariant*, std::uint32_t, std::int32_t) {}
void MessageManager::clearInfoList(std::int32_t) {}
void MessageManager::showBufferWait(std::string, void*, std::uint32_t, std::uint32_t) {}
void MessageManager::showBuffer(std::string, void*, std::uint32_t, std::uint32_t) {}
MessageLineBuffer* MessageManager::lineBuffer() { return nullptr; }

void MessageManager::openSessionLog(const std::string& name) {
  sessionLogName_ = name;
  sessionLog_ = openLogFile(name);
  // Enabled also when the open failed: the next message reports it (1).
  sessionLogEnabled_ = true;
}

void MessageManager::closeSessionLog() {
  sessionLogName_.clear();
  sessionLogEnabled_ = false;
  sessionLog_.reset();
}

void MessageManager::openGlobalLog(const char* name) {
  globalLogName_ = std::string(textOf(name));
  globalLog_ = openLogFile(globalLogName_);
  globalLogEnabled_ = true;
}

void MessageManager::closeGlobalLog() {
  globalLogName_.clear();
  globalLogEnabled_ = false;
  globalLog_.reset();
}

void MessageManager::quit(std::int32_t code) { exitCode_ = code; }

void MessageManager::debugLine(std::string fileName, std::int32_t line, std::int32_t& answer, bool /*breakpoint*/) {
  std::string source;
  if (scriptManager_.openFile(fileName, {}) == SCRIPT_READ_OK) {
    // Line numbers count from 1; there is no line before the first.
    if (line >= 1 && scriptManager_.rewindAndSkip(line - 1) == SCRIPT_READ_OK) {
      if (scriptManager_.readLine(source) != SCRIPT_READ_OK) source.clear();
    }
    scriptManager_.closeAll();
  }
  const std::string text = fileName + ": " + source + "\n";
  globalMessage(text.c_str());
  answer = 0;
}

void MessageManager::debugCall() {}
void MessageManager::debugReturn() {}
void MessageManager::debugText(std::string) {}

int MessageManager::writeLog(std::string_view text, std::FILE* file, bool& enabled) {
  if (!enabled) return MESSAGE_WRITTEN;
  if (file == nullptr) {
    enabled = false;
    return MESSAGE_LOG_NOT_OPEN;
  }
  const std::size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), file);
  // A failed flush counts as a short write as well.
  if (written != text.size() || std::fflush(file) != 0) {
    std::clearerr(file);
    enabled = false;
    return MESSAGE_SHORT_WRITE;
  }
  return MESSAGE_WRITTEN;
}

int MessageManager::writeSessionLog(std::string_view text) {
  return writeLog(text, sessionLog_.get(), sessionLogEnabled_);
}

int MessageManager::writeGlobalLog(std::string_view text) { return writeLog(text, globalLog_.get(), globalLogEnabled_); }

bool MessageManager::writeStandardOutput(std::string_view text, bool flush) {
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (flush) std::cout.flush();
  return !std::cout.fail();
}

MessageManager::LogFile MessageManager::openLogFile(const std::string& name) {
  std::string reason;
  // The flags of fopen's "a+".
  const int fd = openRegular(name, O_RDWR | O_CREAT | O_APPEND, reason);
  if (fd < 0) {
    reportLogOpenError("Message log file \"" + name + "\" cannot be opened: " + reason + ".\n");
    return nullptr;
  }
  LogFile file(::fdopen(fd, "a+"));
  if (!file) {
    ::close(fd);
    reportLogOpenError("Message log file \"" + name + "\" cannot be opened: " + std::strerror(errno) + ".\n");
    return nullptr;
  }
  // Unbuffered: every message is one write, so a short write shows in fwrite's count
  // and no failed remainder is left behind to be written later.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  logOpenError_.clear();
  return file;
}

bool MessageManager::emptyLogFile(const std::string& name) {
  std::string reason;
  const int fd = openRegular(name, O_WRONLY | O_CREAT | O_TRUNC, reason);
  if (fd < 0) {
    reportLogOpenError("Message log file \"" + name + "\" cannot be emptied: " + reason + ".\n");
    return false;
  }
  ::close(fd);
  logOpenError_.clear();
  return true;
}

void MessageManager::reportLogOpenError(std::string reason) {
  // Standard error, not a message: the message path is the log being opened, and a
  // constructor cannot reach a derived manager's windows. The next message on the
  // log reports 1, which the console shows to the user. The session and the global
  // log share one name, so the same complaint is printed once.
  if (reason == logOpenError_) return;
  std::cerr << reason << std::flush;
  logOpenError_ = std::move(reason);
}
