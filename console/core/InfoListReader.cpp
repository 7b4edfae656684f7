#include "console/core/InfoListReader.h"

#include "console/core/AcquireSessionMutex.h"
#include "console/core/InfoItemText.h"
#include "console/core/SessionManager.h"

std::optional<InfoListReader::Lists> InfoListReader::read(SessionManager& sessions, int sessionId,
                                                          std::span<const int> lists) {
  if (!sessions.hasRunningThread(sessionId)) return std::nullopt;
  AcquireSessionMutex hold(&sessions, sessionId);
  if (!hold.ok()) return std::nullopt;
  Lists out(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const MySessionThread::InfoList* list = sessions.infoList(sessionId, lists[i]);
    if (list == nullptr) break;
    InfoGridModel::List rows;
    rows.reserve(list->size());
    for (const SessionInfoItem& item : *list) rows.push_back({item.text, InfoItemText::valueText(item)});
    out[i] = std::move(rows);
  }
  return out;
}
