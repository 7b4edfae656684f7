// A message manager for tests: the session operations answer as a console without
// other sessions would (no new session, nothing busy, nothing found). Tests derive
// from it and override what they record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/MessageManager.h"

class StandaloneMessageManager : public MessageManager {
 public:
  StandaloneMessageManager() : MessageManager(nullptr) {}
  using MessageManager::MessageManager;

  std::uint32_t newSession() override { return 0; }
  std::uint32_t sessionId() override { return 0; }
  bool isSessionBusy(std::uint32_t) override { return false; }
  void selectSessionRow(std::uint32_t) override {}
  std::int32_t sessionContextValue(std::uint32_t) override { return -1; }
  void abortSession(std::uint32_t) override {}
  bool closeSession(std::uint32_t) override { return false; }
  void runScriptInSession(std::uint32_t, std::string) override {}
  void executeInSession(std::uint32_t, std::string) override {}
  bool queryVariable(std::uint32_t, std::string, std::vector<std::uint8_t>& data, std::uint32_t& byteSize) override {
    data.clear();
    byteSize = 0;
    return false;
  }
};
