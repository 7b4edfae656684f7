// The one way a test changes the process-wide start-up configuration: the fields it
// sets through this object hold for the object's lifetime, and the configuration
// as it was comes back afterwards, whatever the test's outcome. Code that takes a
// configuration of its own is better given a local ConsoleConfig.
#pragma once

#include "config/ConsoleConfig.h"

class ConsoleConfigOverride {
 public:
  ConsoleConfigOverride() : saved_(ConsoleConfig::instance()) {}
  ~ConsoleConfigOverride() { ConsoleConfig::instance() = saved_; }
  ConsoleConfigOverride(const ConsoleConfigOverride&) = delete;
  ConsoleConfigOverride& operator=(const ConsoleConfigOverride&) = delete;

  ConsoleConfig& operator*() const { return ConsoleConfig::instance(); }
  ConsoleConfig* operator->() const { return &ConsoleConfig::instance(); }

 private:
  ConsoleConfig saved_;
};
