// Plug-ins for the loader, manager and mediator tests: each is built from a row of a
// factory list and a constant description of what it registers and how its init
// answers; all of them write what they hear into one journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "engine/VarValue.h"

namespace loadertest {

// "loaded <listener> <added>", "notify <plug-in> <event>", "activate <plug-in>",
// "deleted <plug-in>", in the order they happened.
inline std::vector<std::string>& journal() {
  static std::vector<std::string> lines;
  return lines;
}

enum class InitMode { Accept, Refuse, ThrowPlugInError, ThrowMediatorError };

struct Spec {
  std::span<const CommandTableEntry> commands{};
  std::span<const CommandTableEntry> errorHandlers{};
  std::span<const ConstantTableEntry> constants{};
  std::span<const ConstantTableEntry> constants2{};
  std::span<const TypeTableEntry> types{};
  std::span<const char* const> variables{};  // int32 scalars, ids from 1
  InitMode init = InitMode::Accept;
};

class TestPlugIn : public PlugInBase {
 public:
  TestPlugIn(const std::string& name, std::uint32_t version, std::uint32_t interfaceFlag, const Spec& spec)
      : PlugInBase(name, "", version, interfaceFlag), spec_(spec) {}
  TestPlugIn(const BuiltinPlugInFactory& row, const Spec& spec)
      : TestPlugIn(row.name, row.version, row.interfaceFlag, spec) {}
  ~TestPlugIn() override {
    journal().push_back("deleted " + getShortName());
    clearVariables();
  }

  bool init(const PlugInInitRecord& record) override {
    const bool accepted = PlugInBase::init(record);
    switch (spec_.init) {
      case InitMode::Refuse:
        return false;
      case InitMode::ThrowPlugInError:
        throw PLUGIN_FATAL_ERROR;
      case InitMode::ThrowMediatorError:
        throw MEDIATOR_ERROR;
      case InitMode::Accept:
        break;
    }
    return accepted;
  }
  void initTypes(PlugInMediator*) override {
    registerTypes(spec_.types.data(), static_cast<std::uint32_t>(spec_.types.size()));
    registerConstants(spec_.constants.data(), static_cast<std::uint32_t>(spec_.constants.size()));
    registerConstants2(spec_.constants2.data(), static_cast<std::uint32_t>(spec_.constants2.size()));
  }
  void initVariables(bool) override {
    std::uint32_t id = 0;
    for (const char* name : spec_.variables)
      registerVariable(VariableTableEntry{name, ++id, kTypeInt32, kKindScalar, 0, new VarValue<int>(), {}}, true);
  }
  void initCommands() override {
    getCommandsInterface().registerTable(spec_.commands.data(), static_cast<std::uint32_t>(spec_.commands.size()));
    registerErrorHandlers(spec_.errorHandlers.data(), static_cast<std::uint32_t>(spec_.errorHandlers.size()));
    if (getMediator() != nullptr)
      getMediator()->registerCommandNames(getShortName(), getInterfaceFlag(), getCommandsInterface().getCommands());
  }

  std::uint32_t onPlugInLoaded(const std::string& shortName, std::uint32_t, std::uint32_t) override {
    journal().push_back("loaded " + getShortName() + " " + shortName);
    return 0;
  }
  std::uint32_t notify(std::uint32_t event) override {
    journal().push_back("notify " + getShortName() + " " + std::to_string(event));
    return 0;
  }
  void activate() override { journal().push_back("activate " + getShortName()); }

  // The command id is the answer, so tests choose it through the record.
  ePlugInError execute(const PlugInCallRecord& record) override {
    return static_cast<ePlugInError>(record.commandId);
  }

  std::uint32_t registerTestRoutine(const std::string&, char, const std::string&, bool& taken) override {
    ++routineOffers;
    if (takesRoutine) taken = true;
    return routineAnswer;
  }

  // May be called from another thread while the owner works on the list.
  bool canUnload() override {
    ++unloadQuestions;
    return unloadAllowed.load();
  }
  void unload() override { ++unloads; }

  std::atomic<bool> unloadAllowed{true};
  std::atomic<int> unloadQuestions{0};
  std::atomic<int> unloads{0};
  std::uint32_t routineAnswer = 0;
  bool takesRoutine = false;
  int routineOffers = 0;

 private:
  const Spec& spec_;
};

template <const Spec& S>
std::unique_ptr<PlugInBase> make(const BuiltinPlugInFactory& row) {
  return std::make_unique<TestPlugIn>(row, S);
}

inline constexpr Spec kPlain{};

inline TestPlugIn& asTest(PlugInBase* plugIn) { return dynamic_cast<TestPlugIn&>(*plugIn); }

// Short names of the list, in its order.
inline std::vector<std::string> shortNames(PlugInLoader& loader) {
  const PlugInList* list = nullptr;
  loader.getPlugInList(list);
  std::vector<std::string> names;
  for (const auto& plugIn : *list) names.push_back(plugIn->getShortName());
  return names;
}

// The listed plug-in with that short name (the first), or null.
inline PlugInBase* listed(PlugInLoader& loader, const std::string& shortName) {
  const PlugInList* list = nullptr;
  loader.getPlugInList(list);
  for (const auto& plugIn : *list)
    if (plugIn->getShortName() == shortName) return plugIn.get();
  return nullptr;
}

// Session sink that also records help requests and cleared information lists.
class RecordingSink : public probe::CaptureMessages {
 public:
  void showHelp(std::int32_t flag, const char* topic) override {
    helpTopics.push_back(std::to_string(flag) + ":" + (topic != nullptr ? topic : ""));
  }
  void clearInfoList(std::int32_t list) override { clearedLists.push_back(list); }

  std::vector<std::string> helpTopics;
  std::vector<std::int32_t> clearedLists;
};

}  // namespace loadertest
