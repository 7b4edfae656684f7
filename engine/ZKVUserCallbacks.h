// The session's user callbacks: a plug-in asks for the footprint of a script
// function by name and calls it on the session's virtual machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/UserCallbackBase.h"

class ByteCodeManager;
class VirtualMachine;

class ZKVUserCallbacks : public UserCallbackBase {
 public:
  ZKVUserCallbacks() = default;
  ~ZKVUserCallbacks() override = default;

  // 0 found (result and parameter types in declaration order), 1 not found.
  std::uint32_t getFootprint(const std::string& name, bool& found, TypeSpec& result,
                             std::vector<TypeSpec>& parameters) override;
  // 0 ran; 1 no such function (or no engine yet); 2 its run ended with 12 or 13; 3
  // with another error.
  std::uint32_t callFunction(const std::string& name) override;

  virtual void setVirtualMachine(VirtualMachine* vm) { vm_ = vm; }
  virtual void setByteCodeManager(ByteCodeManager* code) { code_ = code; }

 private:
  VirtualMachine* vm_ = nullptr;
  ByteCodeManager* code_ = nullptr;
};
