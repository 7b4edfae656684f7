// What the session manager needs of the main window: the busy and ready display of
// a session and the global message window. All of it is called on the GUI thread.
#pragma once

#include <string>

class SessionHost {
 public:
  virtual ~SessionHost();
  // A command was handed to the session; the prompt and the tools go busy.
  virtual void setSessionBusy(int sessionId, bool restartTimer) = 0;
  // The session asked for a command and nothing is queued; back to idle.
  virtual void setSessionReady(int sessionId) = 0;
  // A line in the global message window (the console's own messages).
  virtual void showGlobalMessage(const std::string& text) = 0;
};
