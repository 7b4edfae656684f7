/*
 * Connects each debugged session with its debugger window. An Entry holds the session's interface
 * container, its window and the line request that waits for an answer. lineRequest shows a line to
 * the window and, on a stop, leaves the record pending; debugCommand or debuggerClosed later takes
 * it out, writes the action and posts it. The watch functions touch variables only while the
 * session is quiet. Debug mode is one switch shared by all sessions, while attachment is set per
 * session.
 */
#include "console/core/DebuggerHookup.h"

#include <algorithm>

#include "PlugIns/framework/InterfaceContainer.h"
#include "console/core/AcquireSessionMutex.h"
#include "console/core/DebugStepper.h"
#include "console/core/SessionManager.h"

DebuggerHookup::DebuggerHookup(SessionManager& sessions, DebuggerHost& host) : sessions_(sessions), host_(host) {}

// shutdown may have run before; with no entries left it does nothing but clear the outer interface
// again.
DebuggerHookup::~DebuggerHookup() { shutdown(); }

DebuggerHookup::Entry* DebuggerHookup::find(int sessionId) {
  const auto found = entries_.find(sessionId);
  return found != entries_.end() ? &found->second : nullptr;
}

BreakpointInterface* DebuggerHookup::breakpoints(Entry& entry) {
  InterfaceBase* found = entry.container ? entry.container->queryInterface(1, 1) : nullptr;
  // A null or differently typed result becomes null here, so callers have a single pointer to
  // check.
  return dynamic_cast<BreakpointInterface*>(found);
}

WatchWindowInterface* DebuggerHookup::watch(Entry& entry) {
  InterfaceBase* found = entry.container ? entry.container->queryInterface(2, 1) : nullptr;
  return dynamic_cast<WatchWindowInterface*>(found);
}

void DebuggerHookup::setDebugMode(bool on) {
  debugging_ = on;
  sessions_.setDebugging(on);
}

// The outer interface follows the most recently opened window that is left. With sessions 4 and 7
// opened in that order, closing 7 hands it back to 4, and closing 4 leaves it with 7.
void DebuggerHookup::relink() {
  Entry* newest = openingOrder_.empty() ? nullptr : find(openingOrder_.back());
  setOuterInterface(newest != nullptr ? newest->container.get() : nullptr);
}

// ---------------------------------------------------------------------------------
// Opening and closing

void DebuggerHookup::open(int sessionId) {
  // Also with a window open already: a close command (211) in between switched the
  // engines out of debug mode, and opening again must switch them back.
  setDebugMode(true);
  if (Entry* entry = find(sessionId)) {
    entry->window->raiseWindow();
    return;
  }
  Entry entry;
  entry.container = std::make_unique<CInterfaceContainerImpl>();
  entry.container->addInterface(0, 1, this);
  // The reference outlives the move of entry into the map: the unique_ptr changes hands, the
  // container itself stays where it is.
  CInterfaceContainerImpl& container = *entry.container;
  auto [at, added] = entries_.emplace(sessionId, std::move(entry));
  openingOrder_.push_back(sessionId);
  // Done before the window is created, so the outer interface is already this session's container
  // while openDebuggerWindow runs.
  relink();
  at->second.window = host_.openDebuggerWindow(container, sessionId);
  if (at->second.window == nullptr) {
    entries_.erase(at);
    std::erase(openingOrder_, sessionId);
    relink();
    return;
  }
  // From now on the session's worker sends its line, call and return notifications.
  sessions_.setDebuggerAttached(sessionId, true);
  // The watch may read only while the script waits.
  if (WatchWindowInterface* grid = watch(at->second)) {
    if (sessions_.isWaiting(sessionId))
      grid->setEditable();
    else
      grid->setReadOnly();
  }
}

void DebuggerHookup::close() { setDebugMode(false); }

void DebuggerHookup::debuggerClosed(int sessionId) {
  if (Entry* entry = find(sessionId)) {
    // A script stopped at a line must be let go before the entry is erased, since the entry is
    // where the pending record is found.
    if (const auto pending = takePending(*entry)) {
      pending->action = DEBUG_RUN;
      pending->post();
    }
    sessions_.setDebuggerAttached(sessionId, false);
    entries_.erase(sessionId);
    std::erase(openingOrder_, sessionId);
    relink();
  }
  // Debug mode ends for every session, also when other windows stay open.
  setDebugMode(false);
}

void DebuggerHookup::shutdown() {
  for (auto& [id, entry] : entries_) {
    // The worker gives the request up when its session is stopped.
    entry.pending.reset();
    if (entry.window != nullptr) entry.window->discard();
    entry.window = nullptr;
  }
  entries_.clear();
  openingOrder_.clear();
  setOuterInterface(nullptr);
}

// ---------------------------------------------------------------------------------
// Requests

std::shared_ptr<DebugLineRecord> DebuggerHookup::takePending(Entry& entry) {
  std::shared_ptr<DebugLineRecord> pending = std::move(entry.pending);
  entry.pending.reset();
  if (pending && pending->abandoned()) return nullptr;
  return pending;
}

bool DebuggerHookup::stoppedAt(int sessionId) const {
  const auto found = entries_.find(sessionId);
  return found != entries_.end() && found->second.pending && !found->second.pending->abandoned();
}

// True means the record stays pending for a later command or has been posted already; false means
// the script is not held here, with the action at DEBUG_RUN if the session has no window or the
// window did not ask for a stop.
bool DebuggerHookup::lineRequest(int sessionId, const std::shared_ptr<DebugLineRecord>& record) {
  if (!record) return false;
  Entry* entry = find(sessionId);
  BreakpointInterface* window = entry != nullptr ? breakpoints(*entry) : nullptr;
  if (window == nullptr || record->abandoned()) {
    record->action = DEBUG_RUN;
    return false;
  }
  // Stored before the window is told, so that a close or a command arriving during the call finds
  // the request and can answer it.
  entry->pending = record;
  // Running on is the default; the window stops the script by writing another value through the
  // pointer it gets.
  record->action = DEBUG_RUN;
  window->lineReached(record->line, record->fileName, record->breakpoint ? 1 : 0, &record->action);
  // The window may have closed meanwhile (its entry is gone then, and the request
  // answered with it).
  entry = find(sessionId);
  if (entry == nullptr || entry->pending != record) return record->posted();
  if (record->action == DEBUG_RUN) {
    entry->pending.reset();
    return false;
  }
  if (onStop_) onStop_(sessionId);
  return true;
}

void DebuggerHookup::callRequest(int sessionId, bool entered) {
  Entry* entry = find(sessionId);
  BreakpointInterface* window = entry != nullptr ? breakpoints(*entry) : nullptr;
  if (window == nullptr) return;
  if (entered)
    window->callEntered();
  else
    window->callReturned();
}

void DebuggerHookup::fileOpened(int sessionId, const std::string& file) {
  if (Entry* entry = find(sessionId); entry != nullptr && entry->window != nullptr)
    entry->window->showScriptFile(file, false);
}

// ---------------------------------------------------------------------------------
// Session state

void DebuggerHookup::sessionBusy(int sessionId) {
  if (Entry* entry = find(sessionId))
    if (WatchWindowInterface* grid = watch(*entry)) grid->setReadOnly();
}

bool DebuggerHookup::sessionReady(int sessionId, bool current) {
  Entry* entry = find(sessionId);
  if (entry == nullptr) return false;
  WatchWindowInterface* grid = watch(*entry);
  bool raised = false;
  // Only the current session's window comes to the front, and only in debug mode; the watch
  // becomes editable again in either case.
  if (current && debugging_) {
    entry->window->raiseWindow();
    if (grid != nullptr) grid->refresh();
    raised = true;
  }
  if (grid != nullptr) grid->setEditable();
  return raised;
}

// ---------------------------------------------------------------------------------
// DebuggerCaller

bool DebuggerHookup::quiet(int sessionId) const { return stoppedAt(sessionId) || sessions_.isWaiting(sessionId); }

bool DebuggerHookup::formatVariable(int sessionId, const VariableQuery& query, bool& found,
                                    std::vector<DisplayRecord>& records) {
  found = false;
  records.clear();
  // The hold keeps the engine alive, but does not pause a running script: values
  // are read only while it waits.
  const AcquireSessionMutex hold(&sessions_, sessionId);
  if (!hold.ok() || !quiet(sessionId)) return false;
  if (sessions_.formatVariable(sessionId, query.name, query.displayMode, query.maxLength, records) !=
      VARIABLE_ACCESS_DONE)
    return false;
  // Returning true with found false means the query was carried out but gave no records; returning
  // false means that the values could not be read.
  found = !records.empty();
  return true;
}

void DebuggerHookup::setVariableText(int sessionId, const VariableText& assignment) {
  const AcquireSessionMutex hold(&sessions_, sessionId);
  // Without the hold, or while the script runs, the assignment is dropped without notice.
  if (!hold.ok() || !quiet(sessionId)) return;
  sessions_.setVariableFromText(sessionId, assignment.name, assignment.text);
}

// A script stopped at a line still has its thread, but counts as quiet and so not as running a
// command.
bool DebuggerHookup::runsCommand(int sessionId) { return sessions_.hasRunningThread(sessionId) && !quiet(sessionId); }

void DebuggerHookup::debugCommand(int sessionId, std::int32_t code, const std::string& file, bool run) {
  Entry* entry = find(sessionId);
  if (entry == nullptr) return;
  // With a script stopped, the code is its answer, and file and run are ignored. Otherwise the
  // code is not used, and the file is started as a new command if run is set.
  if (const auto pending = takePending(*entry)) {
    pending->action = code;
    pending->post();
    return;
  }
  if (run && !file.empty()) sessions_.executeCommand(sessionId, runCommandFor(file), 0, true);
}
