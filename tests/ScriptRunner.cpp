/*
 * Runs a list of script commands through a complete engine on a worker thread and returns what it
 * printed; it also converts expected outputs to and from their file form. The compile loop pulls
 * commands from the input engine's queue, while the message manager gathers the text under its
 * mutex. Both objects are locals of runCommands lent to the engine by address, so the worker is
 * joined before they are read and destroyed. Scripts take the same path as a single quoted run
 * command.
 */
#include "tests/ScriptRunner.h"

#include <utility>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "platform/SizedThread.h"
#include "engine/RefCountPtr.h"
#include "engine/SessionStack.h"
#include "engine/Threadleton.h"

namespace zkvtest {

namespace {

// Matched by exact equality, so a listed command "terminate", which commandText turns into
// "terminate;", does not count as the end.
constexpr const char* kTerminate = "terminate";
constexpr const char* kGlobalMarker = "==== global";
constexpr const char* kSessionMarker = "==== session";
constexpr const char* kNoNewline = "\\ No newline at end of output";

// A loop that keeps asking after "terminate" is cut off after this many reads; one
// that keeps passing without reading, after this many passes beyond what its
// commands can need.
constexpr std::uint32_t kReadsAfterTerminate = 16;
constexpr std::size_t kSparePasses = 64;

}  // namespace

// ---- message manager ------------------------------------------------------------------

CapturingMessageManager::CapturingMessageManager() = default;

int CapturingMessageManager::globalMessage(const char* text) {
  std::lock_guard lock(mutex_);
  if (text != nullptr) global_ += text;
  return 0;
}

int CapturingMessageManager::sessionMessage(const char* text, bool) {
  std::lock_guard lock(mutex_);
  if (text != nullptr) session_ += text;
  return 0;
}

void CapturingMessageManager::debugText(std::string text) {
  std::lock_guard lock(mutex_);
  debug_ += "text " + text + "\n";
}

void CapturingMessageManager::debugCall() {
  std::lock_guard lock(mutex_);
  debug_ += "call\n";
}

std::string CapturingMessageManager::debug() const {
  std::lock_guard lock(mutex_);
  return debug_;
}

std::string CapturingMessageManager::global() const {
  std::lock_guard lock(mutex_);
  return global_;
}

std::string CapturingMessageManager::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// ---- input engine ---------------------------------------------------------------------

LineInputEngine::LineInputEngine(std::deque<std::string> commands, bool waitWhenIdle)
    : commands_(std::move(commands)), waitWhenIdle_(waitWhenIdle) {}

int LineInputEngine::getLine(std::string& line) {
  // Lines of an open file and the "execute" owed to the last command come from the base class,
  // ahead of anything queued here.
  if (openFileCount_ != 0 || nextIsExecute_) return InputEngine::getLine(line);
  std::unique_lock lock(mutex_);
  // The hook runs unlocked because it may call deliver, which takes this same non-recursive mutex.
  // The state is tested afresh afterwards, so a command the hook delivered can be handed out by
  // this very call.
  if (commands_.empty() && !terminated_ && idleHook_) {
    lock.unlock();
    idleHook_();
    lock.lock();
  }
  if (terminated_) {
    ++readsAfterTerminate_;
    line = kTerminate;
    return 0;
  }
  // The predicate covers a delivery made before the wait began: the command is already queued, so
  // the call does not block.
  if (commands_.empty() && waitWhenIdle_) delivered_.wait(lock, [this] { return !commands_.empty(); });
  if (commands_.empty()) {
    line = kTerminate;
  } else {
    line = std::move(commands_.front());
    commands_.pop_front();
  }
  terminated_ = line == kTerminate;
  nextIsExecute_ = !terminated_;
  return 0;
}

int LineInputEngine::deliver(std::string command) {
  // Notified under the lock: once the engine has the command it may end and take
  // this object with it.
  std::lock_guard lock(mutex_);
  // Goes ahead of the queue, so a delivered "terminate" overtakes commands still waiting; two
  // deliveries before a read come out newest first.
  commands_.push_front(std::move(command));
  delivered_.notify_all();
  return 0;
}

// ---- running ----------------------------------------------------------------------------

std::string commandText(const std::string& command) {
  // An empty or blank command has no start position and still gets its ';'.
  const std::size_t start = command.find_first_not_of(" \t");
  if (start != std::string::npos && command.compare(start, 7, "#define") == 0) return command;
  return command + ";";
}

void useBuiltinPlugIns() {
  static const bool installed = [] {
    PlugInLoader::setDefaultPlugIns(builtinPlugIns());
    return true;
  }();
  (void)installed;
}

RunResult runCommands(const std::vector<std::string>& commands, const RunOptions& options) {
  useBuiltinPlugIns();
  std::deque<std::string> lines;
  for (const std::string& command : commands) lines.push_back(commandText(command));

  CapturingMessageManager messages;
  messages.setSessionId(options.sessionId);
  LineInputEngine input(std::move(lines), options.waitWhenIdle);
  RunResult result;

  // The session thread's routine: context, engine, compile loop, teardown, on a
  // stack of the size the console gives its workers.
  platform::SizedThread worker(options.stackBytes, [&] {
    RefCountPtr<Threadleton> context(options.sessionId);
    context->createEngine(&messages, &input);
    if (options.idle) input.setIdleHook([&options, &context] { options.idle(*context); });
    if (options.engineReady) options.engineReady(*context);
    Parser* parser = context->parser();
    // Two commands allow 2 * 4 + 64 = 72 passes; a 73rd that does not end the loop cuts it off.
    const std::size_t maxPasses = commands.size() * 4 + kSparePasses;
    std::size_t passes = 0;
    while (parser->run() != 1) {
      if (input.readsAfterTerminate() > kReadsAfterTerminate || ++passes > maxPasses) {
        result.loopEnded = false;
        break;
      }
    }
    // Reached after a cut-off as well. A hook that waits for another thread also holds up the join
    // below until it is released.
    if (options.beforeTeardown) options.beforeTeardown(*context);
    context->destroyEngine();
  });
  worker.join();

  result.global = messages.global();
  result.session = messages.session();
  result.debug = messages.debug();
  return result;
}

RunResult runScript(const std::filesystem::path& script, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  // A quote or backslash gets a backslash in front, so dir\a.qx becomes "dir\\a.qx".
  auto quoted = [](const std::string& word) {
    std::string text = "\"";
    for (const char c : word) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    return text + "\"";
  };
  std::string command = "run " + quoted(script.string());
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  return runCommands({command}, options);
}

// ---- golden files -------------------------------------------------------------------------

namespace {

// The text of a section: its lines, and no final line break when the section ends
// with the marker line.
std::string sectionText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!lines.empty() && lines.back() == kNoNewline) {
    // For the lines "x" and the marker, the resize drops the marker and its break, leaving "x"
    // with a break; the pop then leaves "x" alone.
    text.resize(text.size() - std::string(kNoNewline).size() - 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text;
}

std::string sectionLines(const std::string& text) {
  // Empty text yields no lines at all, so it does not get the marker of a missing final break.
  if (text.empty() || text.back() == '\n') return text;
  return text + "\n" + kNoNewline + "\n";
}

}  // namespace

bool parseExpected(const std::string& text, ExpectedOutput& out, std::string& error) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The line count stands for "not found". The first match of each marker wins, so later marker
  // lines stay in the session text.
  std::size_t global = lines.size();
  std::size_t session = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == kGlobalMarker && global == lines.size()) global = i;
    if (lines[i] == kSessionMarker && session == lines.size()) session = i;
  }
  // Empty text leaves both indexes at 0, which equals the line count, so the session test rejects
  // it. Past this check session is at least 1, which keeps both ranges below valid; on failure out
  // is left untouched.
  if (global != 0 || session == lines.size()) {
    error = std::string("expected a first line \"") + kGlobalMarker + "\" and a line \"" + kSessionMarker + "\"";
    return false;
  }
  out.global = sectionText({lines.begin() + 1, lines.begin() + static_cast<std::ptrdiff_t>(session)});
  out.session = sectionText({lines.begin() + static_cast<std::ptrdiff_t>(session) + 1, lines.end()});
  return true;
}

std::string formatExpected(const ExpectedOutput& output) {
  return std::string(kGlobalMarker) + "\n" + sectionLines(output.global) + kSessionMarker + "\n" +
         sectionLines(output.session);
}

}  // namespace zkvtest
