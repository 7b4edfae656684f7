// A message manager for tests that keeps the global and the session messages, each
// as one text, notes a session message that did not wait for the window, and
// counts the pauses; the session operations answer as StandaloneMessageManager's.
// Tests derive from it for what else they record.
#pragma once

#include <string>

#include "tests/support/StandaloneMessageManager.h"

class CaptureMessages : public StandaloneMessageManager {
 public:
  int globalMessage(const char* text) override {
    global += text;
    return 0;
  }
  int sessionMessage(const char* text, bool wait) override {
    session += text;
    if (!wait) unwaited = true;
    return 0;
  }
  void pause() override { ++pauses; }

  std::string global;
  std::string session;
  bool unwaited = false;
  int pauses = 0;
};
