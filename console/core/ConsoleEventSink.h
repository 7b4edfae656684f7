// What a session's worker posts to the GUI: every display event and every request
// goes through one of these. The program queues the event for the GUI thread
// (wxQueueEvent or CallAfter); nothing is processed on the posting thread. Workers
// never touch a window themselves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/core/ConsoleEvent.h"

class MessageLineBuffer;

class ConsoleEventSink {
 public:
  ConsoleEventSink() = default;
  ConsoleEventSink(const ConsoleEventSink&) = delete;
  ConsoleEventSink& operator=(const ConsoleEventSink&) = delete;
  virtual ~ConsoleEventSink();

  // Queues the event for the GUI thread. Callable from any thread.
  virtual void post(ConsoleEvent event) = 0;
  // Queues the events in order, as one post where the sink can (one wake-up for
  // all). The default posts them one by one.
  virtual void postAll(std::vector<ConsoleEvent> events);

  // An error the user must see (a message log that can no longer be written): a
  // message box with the caption, the text, an OK button and the error icon,
  // shown on the GUI thread without making the caller wait. The default drops it.
  virtual void showErrorBox(std::string caption, std::string text);

  // On a worker's thread, for its session's messages: the session windows that show
  // the session drop their first `dropped` lines (as the buffer just did) and take
  // the buffer's pending lines now, or empty themselves, so the worker need not wait
  // for the GUI thread (which only redraws). False when the sink has no window that
  // works on the caller's thread (the default); the windows then do it when they
  // handle the display events.
  virtual bool takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped);
  virtual bool clearSessionLines(int sessionId);
};
