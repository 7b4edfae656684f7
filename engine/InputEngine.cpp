/*
 * Feeds the compiler line by line from two sources, chosen by openFileCount_. A successful open
 * raises the count and a read that does not return SCRIPT_READ_OK lowers it, so an ended include
 * hands over to the file around it. At zero, nextIsExecute_ makes idle reads alternate between the
 * stored command and "execute".
 */
#include "engine/InputEngine.h"

#include <utility>

InputEngine::InputEngine() = default;

InputEngine::~InputEngine() = default;

int InputEngine::mapReadResult(int result) {
  return result >= SCRIPT_READ_OK && result <= SCRIPT_INCLUDE_ENDED ? result : SCRIPT_OTHER_RESULT;
}

int InputEngine::getLine(std::string& line) {
  if (openFileCount_ != 0) {
    nextIsExecute_ = false;
    readFailed_ = false;
    const int result = scriptManager_.readLine(line);
    if (result == SCRIPT_READ_OK) return result;
    const int mapped = mapReadResult(result);
    // Every non-zero read result means one file has ended.
    if (--openFileCount_ == 0) {
      // Has to come before the assignments that follow, because closeAll clears both
      // nextIsExecute_ and readFailed_.
      closeAll();
      nextIsExecute_ = true;
    }
    // The compile error a failed read causes names the line that failed, although
    // its file is closed by now.
    readFailed_ = result == SCRIPT_READ_FAILED;
    return mapped;
  }
  if (nextIsExecute_) {
    line = "execute";
    nextIsExecute_ = false;
    return SCRIPT_READ_OK;
  }
  line = commandText_;
  nextIsExecute_ = true;
  return SCRIPT_READ_OK;
}

// nextIsExecute_ is left alone: if "execute" is due, it is still returned before the new command.
int InputEngine::deliver(std::string command) {
  commandText_ = std::move(command);
  return 0;
}

int InputEngine::openScript(const std::string& name, const std::vector<std::string>& extraDirs) {
  const int result = scriptManager_.openFile(name, extraDirs);
  if (result != SCRIPT_READ_OK) return mapReadResult(result);
  ++openFileCount_;
  return SCRIPT_READ_OK;
}

void InputEngine::closeAll() {
  scriptManager_.closeAll();
  readFailed_ = false;
  openFileCount_ = 0;
  nextIsExecute_ = false;
}

int InputEngine::position(std::string& fileName, std::int32_t& line) {
  int result = SCRIPT_READ_OK;
  fileName = positionFile(line, result);
  return result;
}

const std::string& InputEngine::positionFile(std::int32_t& line, int& result) {
  static const std::string kCommandLine = "Command Line";
  result = SCRIPT_READ_OK;
  // Tested first because the failed file is already closed, and currentFile could no longer name
  // it.
  if (readFailed_) {
    line = scriptManager_.lastReadFailure().line;
    return scriptManager_.lastReadFailure().fileName;
  }
  if (const std::string* current = scriptManager_.currentFile(line)) return *current;
  line = 0;
  result = mapReadResult(SCRIPT_NO_FILE);
  return kCommandLine;
}
