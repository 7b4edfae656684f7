// The line source of a session's compiler inside the console: the base's script
// files, and between them the commands the GUI hands over. When the compiler needs
// a line and nothing is pending, the engine tells the main window that the session
// is ready (request 237) and blocks until the GUI delivers the next command.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console/core/BinarySemaphore.h"
#include "engine/InputEngine.h"

class ConsoleEventSink;

class FrameInputEngine : public InputEngine {
 public:
  // The main window receives request 237; without one nothing is posted.
  FrameInputEngine(ConsoleEventSink* mainWindow, std::int32_t sessionId);
  ~FrameInputEngine() override;

  // Worker thread: the next line of the open script file; else "execute" after a
  // command; else the next delivered command, waiting for it without a time limit.
  int getLine(std::string& line) override;
  // GUI thread (or the stop of the session): hands a command over. A second
  // delivery before the worker took the first replaces its text. Returns 0.
  int deliver(std::string command) override;
  int openScript(const std::string& name, const std::vector<std::string>& extraDirs) override;
  void closeAll() override;

  std::int32_t sessionId() const { return slot_.sessionId; }

 private:
  ConsoleEventSink* mainWindow_;
  std::mutex handOverMutex_;
  // The one hand-over slot: the semaphore carries the wake-up, the mutex guards
  // the text.
  struct HandOver {
    BinarySemaphore semaphore;
    std::string command;
    std::int32_t sessionId = 0;
  } slot_;
};
