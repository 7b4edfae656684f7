/*
 * Builds descriptors of session buffers, tracks the open windows and decides when they may reach
 * the bytes. toolBuffers() and requestBuffers() assemble their lists from describe(), which takes
 * a lease while it holds the session. add() pairs a window with the request its script waits on,
 * and closed() or closeAll() posts that request so the script resumes. read() and write() both go
 * through access(), which rejects a dead lease, holds the session, asks mayTouch() and only then
 * touches memory. The window list has no lock of its own, so calls have to come from one thread.
 */
#include "console/core/BufferViews.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "console/core/AcquireSessionMutex.h"
#include "console/core/RequestRecord.h"
#include "console/core/SessionManager.h"

BufferViews::BufferViews(SessionManager& sessions) : sessions_(sessions) {}

std::string BufferViews::captionFor(const std::string& name, int sessionId) {
  const std::string number = std::to_string(sessionId);
  if (name == "wbuf") return "Write Buffer (wbuf), Session # " + number;
  if (name == "rbuf") return "Read Buffer (rbuf), Session # " + number;
  if (name == "sbuf") return "Sense Buffer (sbuf), Session # " + number;
  if (name == "cdb") return "CDB Buffer (cdb), Session # " + number;
  return "Session # " + number + " - user buffer";
}

BufferDescriptor BufferViews::describe(int sessionId, const std::string& name) {
  BufferDescriptor buffer;
  buffer.name = name;
  buffer.caption = captionFor(name, sessionId);
  buffer.sessionId = sessionId;
  const AcquireSessionMutex hold(&sessions_, sessionId);
  // Without the hold the descriptor carries only name, caption and session id, with no lease or
  // address.
  if (!hold.ok()) return buffer;
  std::uint32_t byteSize = 0;
  std::uint32_t blockSize = 0;
  sessions_.bufferInfo(sessionId, name, byteSize, blockSize);
  buffer.blockSize = blockSize;
  buffer.lease = sessions_.leaseBuffer(sessionId, name);
  if (buffer.lease && !buffer.lease->invalidated()) {
    buffer.data = const_cast<void*>(buffer.lease->address());
    buffer.byteSize = buffer.lease->byteSize();
  }
  return buffer;
}

bool BufferViews::addSessionBuffers(std::vector<BufferDescriptor>& list, int sessionId, const std::string& wanted) {
  bool had = false;
  for (const char* name : {"wbuf", "rbuf"}) {
    BufferDescriptor buffer = describe(sessionId, name);
    // For the read tool, wbuf is appended first, then rbuf matches and goes in front, giving rbuf,
    // wbuf.
    if (buffer.name == wanted) {
      had = true;
      list.insert(list.begin(), std::move(buffer));
    } else {
      list.push_back(std::move(buffer));
    }
  }
  return had;
}

std::vector<BufferDescriptor> BufferViews::toolBuffers(int sessionId, int toolId) {
  std::vector<BufferDescriptor> list;
  if (!sessions_.hasRunningThread(sessionId)) return list;
  switch (toolId) {
    case kReadBufferTool:
      addSessionBuffers(list, sessionId, "rbuf");
      break;
    case kWriteBufferTool:
      addSessionBuffers(list, sessionId, "wbuf");
      break;
    case kSenseBufferTool:
      list.push_back(describe(sessionId, "sbuf"));
      addSessionBuffers(list, sessionId, "");
      break;
    case kCdbBufferTool:
      list.push_back(describe(sessionId, "cdb"));
      addSessionBuffers(list, sessionId, "");
      break;
    default:
      break;
  }
  return list;
}

std::vector<BufferDescriptor> BufferViews::requestBuffers(int sessionId, const ShowBufferRecord& record) {
  std::vector<BufferDescriptor> list;
  if (!sessions_.hasRunningThread(sessionId)) return list;
  // A request naming wbuf or rbuf shows the session's own descriptor; the record's address, copy
  // and lease go unused.
  if (addSessionBuffers(list, sessionId, record.name)) return list;
  BufferDescriptor own;
  own.name = record.name;
  own.caption = captionFor(record.name, sessionId);
  own.sessionId = sessionId;
  own.data = record.data;
  own.byteSize = record.data != nullptr ? record.byteSize : 0;
  own.blockSize = record.blockSize;
  own.lease = record.lease;
  // The bytes as the script had them when it asked (its worker may be running now).
  own.bytes = record.copy;
  list.insert(list.begin(), std::move(own));
  return list;
}

// ---------------------------------------------------------------------------------
// The open windows

void BufferViews::add(BufferView* view, int sessionId, std::shared_ptr<ShowBufferRecord> request) {
  if (view == nullptr) return;
  // After this, a stored request means a waiting script, which mayTouch() relies on.
  if (request && !request->wait) request.reset();  // nobody waits on it
  views_.push_back({view, sessionId, std::move(request)});
}

bool BufferViews::closed(BufferView* view) {
  const auto found = std::find_if(views_.begin(), views_.end(), [&](const Entry& e) { return e.view == view; });
  if (found == views_.end()) return false;
  // Taken out before erase() destroys the entry; posting comes last, when the window is already
  // off the list.
  const std::shared_ptr<ShowBufferRecord> request = std::move(found->request);
  views_.erase(found);
  // The script goes on; a worker that gave up (its session stopped) reads nothing.
  if (request) request->post();
  return true;
}

void BufferViews::refreshAll(std::optional<int> waitingSession) {
  // The previous value is put back at the end, so a refresh nested inside another leaves the outer
  // one's assumption in place.
  const std::optional<int> outer = std::exchange(assumedQuiet_, waitingSession);
  // A window's refresh may close windows: work on a copy and skip those gone.
  std::vector<BufferView*> views;
  for (const Entry& entry : views_) views.push_back(entry.view);
  for (BufferView* view : views)
    if (contains(view)) view->refreshView();
  assumedQuiet_ = outer;
}

void BufferViews::closeAll() {
  // Emptying the list first means a closed() call made during discardView() finds no entry, so the
  // request is not posted twice.
  for (Entry& entry : std::exchange(views_, {})) {
    entry.view->discardView();
    if (entry.request) entry.request->post();
  }
}

bool BufferViews::contains(const BufferView* view) const { return entryOf(view) != nullptr; }

const BufferViews::Entry* BufferViews::entryOf(const BufferView* view) const {
  const auto found = std::find_if(views_.begin(), views_.end(), [&](const Entry& e) { return e.view == view; });
  return found != views_.end() ? &*found : nullptr;
}

// ---------------------------------------------------------------------------------
// Access to the bytes

bool BufferViews::mayTouch(const BufferView* view, int sessionId) {
  // An empty assumedQuiet_ equals no session id, so unless refreshAll() named a session the answer
  // comes from the later tests.
  if (sessionId == assumedQuiet_ || sessions_.isWaiting(sessionId)) return true;
  if (stopped_ && stopped_(sessionId)) return true;
  // The window's own request counts only for its own session and only while unanswered: after
  // post() the script runs on and may change the bytes.
  const Entry* entry = entryOf(view);
  return entry != nullptr && entry->sessionId == sessionId && entry->request && !entry->request->posted() &&
         !entry->request->abandoned();
}

template <class Access>
BufferAccess BufferViews::access(const BufferView* view, const BufferDescriptor& buffer, Access&& action) {
  // invalidated() reads only the flag, so it can be asked before the session is held; valid()
  // looks at the variable and has to come after the hold.
  if (!buffer.lease || buffer.lease->invalidated()) return BufferAccess::Gone;
  const AcquireSessionMutex hold(&sessions_, buffer.sessionId);
  // A failed hold while the worker runs may pass, so the window can try again later; without a
  // worker the buffer is gone.
  if (!hold.ok()) return sessions_.hasRunningThread(buffer.sessionId) ? BufferAccess::Busy : BufferAccess::Gone;
  if (!mayTouch(view, buffer.sessionId)) return BufferAccess::Busy;
  // Held and waiting: the variable cannot go meanwhile.
  if (!buffer.lease->valid()) return BufferAccess::Gone;
  return action(*buffer.lease);
}

BufferAccess BufferViews::read(const BufferView* view, const BufferDescriptor& buffer, std::vector<std::uint8_t>& out) {
  return access(view, buffer, [&](BufferLease& lease) {
    // Sized only once access is granted, so a Busy result leaves the caller's bytes as they were.
    out.assign(lease.byteSize(), 0);
    return lease.read(out) ? BufferAccess::Done : BufferAccess::Gone;
  });
}

BufferAccess BufferViews::write(const BufferView* view, const BufferDescriptor& buffer, std::uint32_t offset,
                                std::span<const std::uint8_t> bytes) {
  return access(view, buffer, [&](BufferLease& lease) {
    return lease.write(offset, bytes) ? BufferAccess::Done : BufferAccess::Gone;
  });
}
