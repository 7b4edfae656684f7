/*
 * Ties acquiring and releasing a session to object lifetime; a null manager or a failed acquire
 * releases nothing.
 */
#include "console/core/AcquireSessionMutex.h"

#include "console/core/SessionManager.h"

AcquireSessionMutex::AcquireSessionMutex(SessionManager* manager, int sessionId)
    : manager_(manager), sessionId_(sessionId), ok_(manager != nullptr && manager->acquireSession(sessionId)) {}

AcquireSessionMutex::~AcquireSessionMutex() {
  if (ok_) manager_->releaseSession(sessionId_);
}
