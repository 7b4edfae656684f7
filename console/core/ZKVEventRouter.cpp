#include "console/core/ZKVEventRouter.h"

#include <algorithm>
#include <utility>

ZKVEventParent::~ZKVEventParent() = default;

SessionLineTaker::~SessionLineTaker() = default;

namespace {

constexpr std::size_t kMaxPendingForTakers = 4096;

}  // namespace

ZKVEventRouter::ZKVEventRouter() = default;

ZKVEventRouter::~ZKVEventRouter() {
  discardPendingEvents();
  listeners_.clear();
}

void ZKVEventRouter::post(ConsoleEvent event) { pending_.post(std::move(event)); }

void ZKVEventRouter::postAll(std::vector<ConsoleEvent> events) { pending_.postAll(std::move(events)); }

void ZKVEventRouter::setWakeUp(std::function<void()> wakeUp) { pending_.setWakeUp(std::move(wakeUp)); }

bool ZKVEventRouter::takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped) {
  // A worker whose events pile up unhandled waits for the GUI thread again, so a
  // stalled GUI holds up a flood of lines instead of queueing it without bound.
  if (pending_.size() > kMaxPendingForTakers) return false;
  const std::lock_guard lock(takersMutex_);
  for (SessionLineTaker* taker : takers_) taker->takeSessionLines(sessionId, buffer, dropped);
  return !takers_.empty();
}

bool ZKVEventRouter::clearSessionLines(int sessionId) {
  const std::lock_guard lock(takersMutex_);
  for (SessionLineTaker* taker : takers_) taker->clearSessionLines(sessionId);
  return !takers_.empty();
}

void ZKVEventRouter::addLineTaker(SessionLineTaker* taker) {
  const std::lock_guard lock(takersMutex_);
  takers_.push_back(taker);
}

void ZKVEventRouter::removeLineTaker(SessionLineTaker* taker) {
  const std::lock_guard lock(takersMutex_);
  std::erase(takers_, taker);
}

std::size_t ZKVEventRouter::discardPendingEvents() { return pending_.discardAll(); }

std::size_t ZKVEventRouter::addListener(ZKVEventParent* listener) {
  if (listener != nullptr) listeners_.push_back(listener);
  return listenerCount();
}

bool ZKVEventRouter::removeListener(ZKVEventParent* listener) {
  const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (listener == nullptr || it == listeners_.end()) return false;
  if (broadcastDepth_ > 0)
    *it = nullptr;  // the running broadcast walks the list by index
  else
    listeners_.erase(it);
  return true;
}

std::size_t ZKVEventRouter::listenerCount() const {
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [](const ZKVEventParent* l) { return l != nullptr; }));
}

void ZKVEventRouter::broadcast(int eventId, const ConsoleEvent& event) {
  ++broadcastDepth_;
  // By index: a listener may add or remove listeners while it handles the event.
  // Listeners added now see the event too, as they are appended behind.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    if (ZKVEventParent* listener = listeners_[i]) listener->OnZKVEvent(eventId, event);
  }
  if (--broadcastDepth_ == 0) std::erase(listeners_, nullptr);
}

void ZKVEventRouter::broadcast2000(const ConsoleEvent& event) { broadcast(2000, event); }
void ZKVEventRouter::broadcast2001(const ConsoleEvent& event) { broadcast(2001, event); }
void ZKVEventRouter::broadcast2002(const ConsoleEvent& event) { broadcast(2002, event); }
void ZKVEventRouter::broadcast2003(const ConsoleEvent& event) { broadcast(2003, event); }
void ZKVEventRouter::broadcast2004(const ConsoleEvent& event) { broadcast(2004, event); }
void ZKVEventRouter::broadcast2005(const ConsoleEvent& event) { broadcast(2005, event); }
void ZKVEventRouter::broadcast2006(const ConsoleEvent& event) { broadcast(2006, event); }
void ZKVEventRouter::broadcast2007(const ConsoleEvent& event) { broadcast(2007, event); }
void ZKVEventRouter::broadcast2008(const ConsoleEvent& event) { broadcast(2008, event); }
void ZKVEventRouter::broadcast2009(const ConsoleEvent& event) { broadcast(2009, event); }
void ZKVEventRouter::broadcast2010(const ConsoleEvent& event) { broadcast(2010, event); }

bool ZKVEventRouter::dispatch(const ConsoleEvent& event) {
  using Broadcast = void (ZKVEventRouter::*)(const ConsoleEvent&);
  static constexpr Broadcast kTable[] = {
      &ZKVEventRouter::broadcast2000, &ZKVEventRouter::broadcast2001, &ZKVEventRouter::broadcast2002,
      &ZKVEventRouter::broadcast2003, &ZKVEventRouter::broadcast2004, &ZKVEventRouter::broadcast2005,
      &ZKVEventRouter::broadcast2006, &ZKVEventRouter::broadcast2007, &ZKVEventRouter::broadcast2008,
      &ZKVEventRouter::broadcast2009, &ZKVEventRouter::broadcast2010,
  };
  if (event.id < kFirstRouterEventId || event.id > kLastRouterEventId) return false;
  (this->*kTable[event.id - kFirstRouterEventId])(event);
  return true;
}

std::size_t ZKVEventRouter::processPendingEvents() {
  std::vector<ConsoleEvent> events = pending_.takeAll();
  for (const ConsoleEvent& event : events) dispatch(event);
  return events.size();
}

bool ZKVEventRouter::pollPendingEvents() {
  if (awake_) return processPendingEvents() > 0;
  std::vector<ConsoleEvent> events = pending_.takeAllAwake(std::chrono::microseconds(0));
  const bool polling = !events.empty();
  // Nothing came: posts call the wake-up hook again (and what raced in is here).
  if (!polling) events = pending_.release();
  for (const ConsoleEvent& event : events) dispatch(event);
  return polling;
}

std::size_t ZKVEventRouter::processEventsAwake(std::chrono::microseconds span, std::chrono::microseconds gap) {
  if (awake_) return processPendingEvents();
  // However the stretch ends, posts wake the GUI thread again afterwards.
  struct Stretch {
    ZKVEventRouter& router;
    explicit Stretch(ZKVEventRouter& r) : router(r) { router.awake_ = true; }
    ~Stretch() {
      router.awake_ = false;
      for (ConsoleEvent& event : router.pending_.release()) router.later_.push_back(std::move(event));
    }
  };
  std::size_t count = 0;
  {
    const Stretch stretch(*this);
    const auto end = std::chrono::steady_clock::now() + span;
    for (;;) {
      std::vector<ConsoleEvent> events = pending_.takeAllAwake(gap);
      if (events.empty()) break;
      bool answered = false;
      for (const ConsoleEvent& event : events) {
        dispatch(event);
        answered = answered || event.record != nullptr;
      }
      count += events.size();
      // Only a worker that waits for an answer is worth staying awake for; lines
      // that the windows took on the worker's thread are drawn at the GUI's pace.
      if (!answered || std::chrono::steady_clock::now() >= end) break;
    }
  }
  // What came after the last take, delivered now.
  std::vector<ConsoleEvent> rest = std::move(later_);
  later_.clear();
  for (const ConsoleEvent& event : rest) dispatch(event);
  return count + rest.size();
}
