// What the tests of a session's engine pieces share: a message sink that keeps the
// global and session texts, and a small plug-in with two commands, an
// error-handler prototype, a type, a test-routine answer and an unload answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/MessageManager.h"
#include "tests/support/CaptureMessages.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VirtualMachineStack.h"

namespace sessionprobe {

using CaptureMessages = ::CaptureMessages;

enum : std::uint32_t { kCmdPing = 1, kCmdTwice = 2 };

inline constexpr ParameterDescriptor kTwiceParameters[] = {
    {"value", kTypeInt32, kKindScalar, 0, nullptr},
};
inline constexpr CommandTableEntry kCommands[] = {
    {"Ping", kCmdPing, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
    {"Twice", kCmdTwice, "", nullptr, kTypeInt32, kKindScalar, 0, kTwiceParameters, 1, nullptr},
};

// "EHprobe": ehCode (int32 status, uint8 *data, tCount count) with tCount a plug-in
// type over uint32.
inline constexpr ParameterDescriptor kHandlerParameters[] = {
    {"status", kTypeInt32, kKindScalar, 0, nullptr},
    {"data", kTypeUInt8, kKindPointer, 1, nullptr},
    {"count", static_cast<ScriptTypeCode>(17), kKindScalar, 0, nullptr},
};
inline constexpr CommandTableEntry kErrorHandlers[] = {
    {"EHprobe", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters, 3, nullptr},
};
inline constexpr TypeTableEntry kTypes[] = {{"tCount", 17, kTypeUInt32}};

// What the probe heard, in order, across every instance.
inline std::vector<std::string>& journal() {
  static std::vector<std::string> lines;
  return lines;
}

class ProbePlugIn : public PlugInBase {
 public:
  explicit ProbePlugIn(const BuiltinPlugInFactory& row) : PlugInBase(row.name, "", row.version, row.interfaceFlag) {}
  ~ProbePlugIn() override {
    if (onDestroy) onDestroy();
  }

  bool init(const PlugInInitRecord& record) override {
    initRecord = record;
    if (onInit) onInit(*this);
    return PlugInBase::init(record);
  }
  void initTypes(PlugInMediator*) override { registerTypes(kTypes, 1); }
  void initCommands() override {
    getCommandsInterface().registerTable(kCommands, 2);
    registerErrorHandlers(kErrorHandlers, 1);
    announceCommands();
  }
  ePlugInError execute(const PlugInCallRecord& record) override {
    VirtualMachineStack& values = stack();
    switch (record.commandId) {
      case kCmdPing: values.push32(42); return PLUGIN_NO_ERROR;
      case kCmdTwice: {
        const std::uint32_t value = values.pop32();
        values.push32(value * 2u);
        return PLUGIN_NO_ERROR;
      }
      default: return PlugInBase::execute(record);
    }
  }
  std::uint32_t notify(std::uint32_t event) override {
    journal().push_back("notify " + std::to_string(event));
    return 0;
  }
  std::uint32_t registerTestRoutine(const std::string& routine, char code, const std::string& function,
                                    bool& taken) override {
    journal().push_back("routine " + routine + " " + code + " " + function);
    if (takesRoutines) taken = true;
    return 0;
  }
  bool canUnload() override {
    ++unloadQuestions;
    return unloadAllowed.load();
  }
  void unload() override { ++unloads; }

  PlugInInitRecord initRecord{};
  bool takesRoutines = false;
  std::atomic<bool> unloadAllowed{true};
  std::atomic<int> unloadQuestions{0};
  std::atomic<int> unloads{0};

  // Hooks the tests set before the plug-in is built (see kProbeList).
  static inline std::function<void(ProbePlugIn&)> onInit;
  static inline std::function<void()> onDestroy;
};

inline std::unique_ptr<PlugInBase> makeProbe(const BuiltinPlugInFactory& row) {
  return std::make_unique<ProbePlugIn>(row);
}

inline constexpr BuiltinPlugInFactory kProbeList[] = {{"test/Probe", 1, 0, &makeProbe}};

// The probe of a loader's list, or null.
inline ProbePlugIn* probeOf(PlugInLoader& loader) {
  const PlugInList* list = nullptr;
  loader.getPlugInList(list);
  for (const auto& plugIn : *list)
    if (auto* probe = dynamic_cast<ProbePlugIn*>(plugIn.get())) return probe;
  return nullptr;
}

}  // namespace sessionprobe
