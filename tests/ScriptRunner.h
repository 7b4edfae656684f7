// Runs script commands headless through a complete session engine: a fresh engine
// context on a thread of its own, the real built-in plug-ins, a message manager
// that keeps the global and the session output apart, and an input engine fed from
// a list of commands that ends with "terminate".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/InputEngine.h"
#include "engine/MessageManager.h"
#include "engine/SessionStack.h"
#include "tests/support/StandaloneMessageManager.h"

class Threadleton;

namespace zkvtest {

// Keeps every global and session message; the session-control requests answer as
// a console without other sessions would.
class CapturingMessageManager : public StandaloneMessageManager {
 public:
  CapturingMessageManager();

  int globalMessage(const char* text) override;
  int sessionMessage(const char* text, bool wait) override;
  // The debugger's notifications are kept as lines: "text <text>", "call".
  void debugText(std::string text) override;
  void debugCall() override;

  std::uint32_t sessionId() override { return sessionId_; }

  void setSessionId(std::uint32_t id) { sessionId_ = id; }
  std::string global() const;
  std::string session() const;
  std::string debug() const;

 private:
  mutable std::mutex mutex_;
  std::string global_;
  std::string session_;
  std::string debug_;
  std::uint32_t sessionId_ = 1;
};

// Hands out the commands one after the other, as the console hands over a
// session's queue: each command is followed by "execute"; when none is left it
// hands out "terminate", or, when told to wait, blocks until a command (such as
// the "terminate" of Threadleton::terminate) is delivered.
class LineInputEngine : public InputEngine {
 public:
  LineInputEngine(std::deque<std::string> commands, bool waitWhenIdle);

  // Called (on the engine's thread) each time the commands have run dry, before
  // the engine waits or terminates.
  void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }

  int getLine(std::string& line) override;
  int deliver(std::string command) override;

  // How many times the compile loop asked for a command after "terminate" was
  // handed out; a loop that does not end on it keeps asking.
  std::uint32_t readsAfterTerminate() const { return readsAfterTerminate_; }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::deque<std::string> commands_;
  bool waitWhenIdle_;
  std::function<void()> idleHook_;
  bool terminated_ = false;
  std::uint32_t readsAfterTerminate_ = 0;
};

struct RunOptions {
  std::uint32_t sessionId = 1;
  // The engine thread's stack: the console's worker stack unless a test asks for less.
  std::size_t stackBytes = kSessionStackBytes;
  // Block when the commands are used up instead of ending with "terminate".
  bool waitWhenIdle = false;
  // Called on the engine's thread once the engine is complete.
  std::function<void(Threadleton&)> engineReady;
  // Called on the engine's thread each time it has run out of commands.
  std::function<void(Threadleton&)> idle;
  // Called on the engine's thread after the compile loop has ended, before the
  // engine is dismantled: where the console's worker waits for its session mutex,
  // so that another thread still inside the engine's entries finishes first.
  std::function<void(Threadleton&)> beforeTeardown;
};

struct RunResult {
  std::string global;
  std::string session;
  std::string debug;
  // False when the compile loop had to be cut off because it did not end.
  bool loopEnded = true;
};

// The console's hand-over of a command: ';' is appended unless the text, after
// leading blanks and tabs, begins with "#define".
std::string commandText(const std::string& command);

// Installs the built-in plug-ins as the engine's plug-in list (once per process).
void useBuiltinPlugIns();

// Builds an engine on a new thread, feeds it the commands (commandText applied),
// runs the compile loop until it ends, dismantles the engine and returns the output.
RunResult runCommands(const std::vector<std::string>& commands, const RunOptions& options = {});

// runCommands with the run statement of the script and its arguments.
RunResult runScript(const std::filesystem::path& script, const std::vector<std::string>& arguments = {},
                    const RunOptions& options = {});

// ---- golden files ---------------------------------------------------------------------
// "name.expected" holds the expected global output after a line "==== global" and
// the expected session output after a line "==== session". A section whose text
// does not end with a line break ends with the line "\ No newline at end of output".
struct ExpectedOutput {
  std::string global;
  std::string session;
};

// False (with `error`) when the file is not in that form.
bool parseExpected(const std::string& text, ExpectedOutput& out, std::string& error);
std::string formatExpected(const ExpectedOutput& output);

}  // namespace zkvtest
