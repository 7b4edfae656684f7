// Scoped hold of a session for GUI code that reads or changes the session's engine.
// While held the worker cannot begin to dismantle its engine; a running script is
// not paused. Nested guards on the same session are counted, and the outermost one
// releases it.
#pragma once

class SessionManager;

class AcquireSessionMutex {
 public:
  AcquireSessionMutex(SessionManager* manager, int sessionId);
  AcquireSessionMutex(const AcquireSessionMutex&) = delete;
  AcquireSessionMutex& operator=(const AcquireSessionMutex&) = delete;
  virtual ~AcquireSessionMutex();

  // The session may be touched.
  bool ok() const { return ok_; }

 private:
  SessionManager* manager_;
  int sessionId_;
  bool ok_;
};
