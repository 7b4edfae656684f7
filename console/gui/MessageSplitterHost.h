// What the message windows need of the main window: the message line buffer of a
// running session (the session manager's), to show that session's text.
#pragma once

class MessageLineBuffer;

class MessageSplitterHost {
 public:
  virtual ~MessageSplitterHost() = default;
  // The session's buffer; null when the session has no running worker.
  virtual MessageLineBuffer* messageBuffer(int sessionId) = 0;
};
