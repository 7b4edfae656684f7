#include "console/core/FrameInputEngine.h"

#include <utility>

#include "console/core/ConsoleEventSink.h"
#include "engine/WorkerService.h"

namespace {
constexpr const char* kTerminate = "terminate";
}

FrameInputEngine::FrameInputEngine(ConsoleEventSink* mainWindow, std::int32_t sessionId) : mainWindow_(mainWindow) {
  slot_.sessionId = sessionId;
  // The session's worker clears the abort state as it hands a command over.
  clearsAbortOnDelivery_ = true;
}

FrameInputEngine::~FrameInputEngine() = default;

int FrameInputEngine::getLine(std::string& line) {
  // Lines of the open files, and the "execute" that follows a command or the end
  // of the outermost file, are the base's.
  if (openFileCount_ != 0 || nextIsExecute_) return InputEngine::getLine(line);

  // Waiting for its next command the worker writes no script variable: the GUI
  // may read them, from the ready request on.
  const WorkerService::QuietScope quiet;
  if (mainWindow_ != nullptr) {
    ConsoleEvent ready;
    ready.id = ID_SESSION_READY;
    ready.sessionId = slot_.sessionId;
    mainWindow_->post(std::move(ready));
  }
  // A delivery between the post and this wait is kept by the semaphore.
  slot_.semaphore.wait();
  {
    std::lock_guard lock(handOverMutex_);
    line = slot_.command;
  }
  nextIsExecute_ = line != kTerminate;
  return SCRIPT_READ_OK;
}

int FrameInputEngine::deliver(std::string command) {
  {
    std::lock_guard lock(handOverMutex_);
    slot_.command = std::move(command);
  }
  slot_.semaphore.post();
  return 0;
}

int FrameInputEngine::openScript(const std::string& name, const std::vector<std::string>& extraDirs) {
  return InputEngine::openScript(name, extraDirs);
}

void FrameInputEngine::closeAll() { InputEngine::closeAll(); }
