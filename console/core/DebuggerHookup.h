// The main window's part of the script debugger, without a display: one debugger
// window per session, debug mode for every session while one is open, the routing
// of the engine's debug requests (270 line, 271 call, 272 return, 273 file opened)
// to the session's window, the line request that stays pending while the window
// waits for the user, and the DebuggerCaller through which the window reads and
// writes variables, answers the pending request or starts a script, and reports
// that it closed. The window itself comes from the host.
//
// A pending line request is answered only while its worker still waits for it: a
// worker whose session is stopped gives the request up, and it is then forgotten.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/core/DebuggerInterfaces.h"
#include "console/core/RequestRecord.h"

class CInterfaceContainerImpl;
class SessionManager;

// What the main window calls on a debugger window beyond its interfaces.
class DebuggerWindow {
 public:
  virtual ~DebuggerWindow() = default;
  // Gives the file a source page unless one shows it; select picks an existing page.
  virtual void showScriptFile(const std::string& file, bool select) = 0;
  virtual void raiseWindow() = 0;
  // The main window goes: the window forgets the container and is destroyed
  // without reporting that it closed.
  virtual void discard() = 0;
};

class DebuggerHost {
 public:
  virtual ~DebuggerHost() = default;
  // Creates and shows the debugger window of a session; it registers its own
  // interfaces in the container and finds the DebuggerCaller there.
  virtual DebuggerWindow* openDebuggerWindow(CInterfaceContainerImpl& container, int sessionId) = 0;
};

class DebuggerHookup : public DebuggerCaller {
 public:
  DebuggerHookup(SessionManager& sessions, DebuggerHost& host);
  DebuggerHookup(const DebuggerHookup&) = delete;
  DebuggerHookup& operator=(const DebuggerHookup&) = delete;
  ~DebuggerHookup() override;

  // Command 210 for the current session: debug mode on; a window for the session
  // unless it has one (then it is raised).
  void open(int sessionId);
  // Command 211: debug mode off; the windows stay open.
  void close();
  bool debugging() const { return debugging_; }
  bool hasWindow(int sessionId) const { return entries_.count(sessionId) != 0; }
  // The session's script waits at a line for the user.
  bool stoppedAt(int sessionId) const;

  // Request 270: answered at once (0 without a window, or when the window lets the
  // script go on), otherwise kept pending. True when it is kept pending: the caller
  // must not answer it.
  bool lineRequest(int sessionId, const std::shared_ptr<DebugLineRecord>& record);
  // Requests 271 and 272: the window counts the call depth. The caller answers.
  void callRequest(int sessionId, bool entered);
  // Request 273: the file the engine opened gets a page. The caller answers.
  void fileOpened(int sessionId, const std::string& file);

  // A command was handed to the session: its watch becomes read-only.
  void sessionBusy(int sessionId);
  // The session waits for a command: its watch becomes editable; for the current
  // session while debugging, the window is raised and the watch read first. True
  // when the window was raised (the prompt keeps no focus then).
  bool sessionReady(int sessionId, bool current);

  // Called each time a script stops at a line (the buffer windows read again).
  void setStopListener(std::function<void(int sessionId)> listener) { onStop_ = std::move(listener); }

  // The main window goes: pending requests are forgotten, windows and containers
  // deleted, the map emptied.
  void shutdown();

  // ---- DebuggerCaller -------------------------------------------------------------
  bool formatVariable(int sessionId, const VariableQuery& query, bool& found,
                      std::vector<DisplayRecord>& records) override;
  void setVariableText(int sessionId, const VariableText& assignment) override;
  void debugCommand(int sessionId, std::int32_t code, const std::string& file, bool run) override;
  void debuggerClosed(int sessionId) override;
  bool runsCommand(int sessionId) override;

 private:
  struct Entry {
    DebuggerWindow* window = nullptr;
    std::unique_ptr<CInterfaceContainerImpl> container;
    std::shared_ptr<DebugLineRecord> pending;
  };

  Entry* find(int sessionId);
  BreakpointInterface* breakpoints(Entry& entry);
  WatchWindowInterface* watch(Entry& entry);
  // The script of the session waits (for a command, or at a stop) and may be read.
  bool quiet(int sessionId) const;
  // The pending request, if its worker still waits for it; a given-up one is dropped.
  std::shared_ptr<DebugLineRecord> takePending(Entry& entry);
  void setDebugMode(bool on);
  // The caller's link to the newest window's container.
  void relink();

  SessionManager& sessions_;
  DebuggerHost& host_;
  std::map<int, Entry> entries_;
  std::vector<int> openingOrder_;
  bool debugging_ = false;
  std::function<void(int)> onStop_;
};
