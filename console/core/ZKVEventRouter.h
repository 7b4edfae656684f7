// Fans the display events of every session (2000-2010) out to the windows that
// show them: the message windows take 2000-2005, the session status panel
// 2006-2010. Workers post into the router's queue from any thread; the GUI thread
// delivers the queued events, each to every listener in registration order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "console/core/ConsoleEventQueue.h"
#include "console/core/ConsoleEventSink.h"

// A window that listens to the router.
class ZKVEventParent {
 public:
  virtual ~ZKVEventParent();
  // 0 when the listener handled the id, 1 when it ignores it.
  virtual int OnZKVEvent(int eventId, const ConsoleEvent& event) = 0;
};

// A session window that takes a session's lines on the worker's thread, under a
// lock of its own, and redraws from them on the GUI thread.
class SessionLineTaker {
 public:
  virtual ~SessionLineTaker();
  // Any thread: when the window shows the session, it drops its first `dropped`
  // lines and takes the buffer's pending lines, or empties itself.
  virtual void takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped) = 0;
  virtual void clearSessionLines(int sessionId) = 0;
};

class ZKVEventRouter : public ConsoleEventSink {
 public:
  ZKVEventRouter();
  // Discards the events still queued, undelivered, and forgets the listeners
  // without deleting them (their parents own the windows).
  ~ZKVEventRouter() override;

  // Any thread: queues the event for delivery on the GUI thread.
  void post(ConsoleEvent event) override;
  void postAll(std::vector<ConsoleEvent> events) override;
  // Called on the posting thread after every post, so that the GUI thread comes
  // round to processPendingEvents. Set it before workers post.
  void setWakeUp(std::function<void()> wakeUp);

  // Any thread: every registered taker takes the lines, or empties its window;
  // false when none is registered. Lines are not taken while more than a few
  // thousand events wait for the GUI thread: the worker then waits for it.
  bool takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped) override;
  bool clearSessionLines(int sessionId) override;
  // GUI thread. A taker leaves before it goes; removal waits for a worker inside it.
  void addLineTaker(SessionLineTaker* taker);
  void removeLineTaker(SessionLineTaker* taker);

  // Deletes every queued event without delivering it; returns the count.
  virtual std::size_t discardPendingEvents();
  // Appends a listener (GUI thread); returns the new number of listeners.
  virtual std::size_t addListener(ZKVEventParent* listener);
  virtual void broadcast2000(const ConsoleEvent& event);
  virtual void broadcast2001(const ConsoleEvent& event);
  virtual void broadcast2002(const ConsoleEvent& event);
  virtual void broadcast2003(const ConsoleEvent& event);
  virtual void broadcast2004(const ConsoleEvent& event);
  virtual void broadcast2005(const ConsoleEvent& event);
  virtual void broadcast2006(const ConsoleEvent& event);
  virtual void broadcast2007(const ConsoleEvent& event);
  virtual void broadcast2008(const ConsoleEvent& event);
  virtual void broadcast2009(const ConsoleEvent& event);
  virtual void broadcast2010(const ConsoleEvent& event);

  // Takes a listener out (GUI thread). During a broadcast the listener gets no
  // further events, and its slot is reclaimed when the broadcast is over. False
  // when it was not registered.
  bool removeListener(ZKVEventParent* listener);
  std::size_t listenerCount() const;

  // GUI thread: delivers the events queued so far, oldest first; returns the count.
  std::size_t processPendingEvents();
  // GUI thread: delivers the queued events and, while they carry a record (a
  // worker waits for the answer), those that keep coming, each within `gap` of the
  // last, for up to `span`; returns the count. A worker that waits for each of its
  // lines to be taken thus gets its answer without a round through the toolkit's
  // event loop per line, and the loop still runs at least once per `span`. Inside a
  // delivery (a nested event loop) it delivers only what is queued.
  std::size_t processEventsAwake(std::chrono::microseconds span, std::chrono::microseconds gap);
  // GUI thread, called again soon while it returns true: delivers what is queued,
  // and while events keep coming, posts skip the wake-up hook (the GUI thread
  // fetches them itself). Once a call finds nothing queued, posts wake the GUI
  // thread again and it returns false.
  bool pollPendingEvents();
  // GUI thread: delivers one event now through the broadcast of its id; an id
  // outside 2000-2010 is not delivered (false).
  bool dispatch(const ConsoleEvent& event);
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  void broadcast(int eventId, const ConsoleEvent& event);

  ConsoleEventQueue pending_;
  std::vector<ZKVEventParent*> listeners_;  // null slots were removed during a broadcast
  int broadcastDepth_ = 0;
  bool awake_ = false;  // inside processEventsAwake
  std::vector<ConsoleEvent> later_;  // taken when a stretch ended, delivered next
  std::mutex takersMutex_;
  std::vector<SessionLineTaker*> takers_;
};
