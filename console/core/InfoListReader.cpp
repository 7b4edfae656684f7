/*
 * Copies the requested lists from a session's worker while the session is held, giving nothing
 * when it cannot be.
 */
#include "console/core/InfoListReader.h"

#include "console/core/AcquireSessionMutex.h"
#include "console/core/MySessionThread.h"
#include "console/core/SessionManager.h"

std::optional<InfoListReader::Lists> InfoListReader::read(SessionManager& sessions, int sessionId,
                                                          std::span<const int> lists) {
  if (!sessions.hasRunningThread(sessionId)) return std::nullopt;
  AcquireSessionMutex hold(&sessions, sessionId);
  if (!hold.ok()) return std::nullopt;
  // Asked again under the hold, as the worker may have ended since the first check.
  MySessionThread* worker = sessions.runningThread(sessionId);
  if (worker == nullptr) return std::nullopt;
  MySessionThread::InfoRows rows = worker->infoRows();
  Lists out(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Entries from here on stay empty, which stops InfoGridModel::refresh at this list.
    if (lists[i] < 0 || lists[i] >= MySessionThread::kInfoListCount) break;
    out[i] = rows[static_cast<std::size_t>(lists[i])];
  }
  return out;
}
