// A small plug-in for the framework tests: a command table, variables, constants,
// types and an error-handler prototype, and test doubles for the session's message
// sink and error handler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/MessageManager.h"
#include "tests/support/CaptureMessages.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VarBuffer.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"

namespace probe {

// A mediator over an empty plug-in list: initTypes needs one, and command
// registration announces names to it.
inline PlugInMediator* mediatorStandIn() {
  // Both objects are function-local statics: they are built on the first call, and every caller
  // shares them. The list comes first because the mediator is given its address, and statics are
  // destroyed in reverse order, so the list outlives the mediator.
  static const PlugInList noPlugIns;
  static PlugInMediator mediator(&noPlugIns, nullptr, nullptr);
  return &mediator;
}

using CaptureMessages = ::CaptureMessages;

// Error handler whose answers the test sets. dispatch pops `argumentCells` cells
// (what a bound handler would take) and pushes `ehCode` as the handler's result.
class FakeErrorHandler : public PlugInErrorHandlerBase {
 public:
  std::uint32_t hasHandler(const std::string& name) override {
    asked.push_back(name);
    return hasAnswer;
  }
  // A nonzero dispatchAnswer returns before the stack is touched, so the arguments stay on it and
  // no result is pushed. With dispatchAnswer at 0, stack must point to a live stack.
  std::uint32_t dispatch(const std::string& name, bool exactCase) override {
    dispatched.push_back(name);
    dispatchedExact = exactCase;
    if (dispatchAnswer != 0) return dispatchAnswer;
    // Pops come last pushed first, so each cell goes in at the front: cells pushed as 1, 2, 3 are
    // popped as 3, 2, 1 and stored as 1, 2, 3. Cells of a later dispatch land before those of an
    // earlier one.
    for (std::uint32_t i = 0; i < argumentCells; ++i) cells.insert(cells.begin(), stack->pop64());
    stack->push32(ehCode);
    return 0;
  }
  void registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count,
                        PlugInBase* owner) override {
    for (std::uint32_t i = 0; i < count; ++i)
      registered.push_back({records[i].key, records[i].descriptor.name, owner});
  }

  struct Registration {
    std::string key;
    std::string name;
    PlugInBase* owner;
  };
  // Borrowed from the test, which must set it before a dispatch that is to succeed.
  VirtualMachineStack* stack = nullptr;
  std::uint32_t hasAnswer = 0;
  std::uint32_t dispatchAnswer = 0;
  std::uint32_t argumentCells = 0;
  std::uint32_t ehCode = 0;
  bool dispatchedExact = false;
  std::vector<std::string> asked;
  std::vector<std::string> dispatched;
  std::vector<std::uint64_t> cells;  // popped by dispatch, first pushed first
  std::vector<Registration> registered;
};

enum : std::uint32_t { kCmdFill = 1, kCmdFormat = 2, kCmdLibrary = 3, kCmdRead = 4 };

// The row order is the order in which the arguments are pushed; fill() pops them from the last row
// to the first.
inline constexpr ParameterDescriptor kFillParameters[] = {
    {"buffer", kTypeUInt8, kKindBuffer, 1, nullptr},
    {"offset", kTypeUInt32, kKindScalar, 0, nullptr},
    {"length", kTypeUInt32, kKindScalar, 0, nullptr},
    {"value", kTypeUInt8, kKindScalar, 0, "0"},
};
inline constexpr ParameterDescriptor kFormatParameters[] = {
    {"format", kTypeChar, kKindPointer, 1, nullptr},
    {"...", kTypeVoid, kKindVariadic, 0, nullptr},
};
inline constexpr ParameterDescriptor kHandlerParameters[] = {
    {"status", kTypeCInt, kKindScalar, 0, nullptr},
};

// The number after each parameter array is its length and has to follow when a row is added to
// that array. Read and READ differ only in case, and neither kCmdRead nor 99 has a case in
// execute.
inline constexpr CommandTableEntry kCommands[] = {
    {"Fill", kCmdFill, "fill bytes", nullptr, kTypeVoid, kKindScalar, 0, kFillParameters, 4, nullptr},
    {"Format", kCmdFormat, "", nullptr, kTypeVoid, kKindScalar, 0, kFormatParameters, 2, nullptr},
    {"Library", kCmdLibrary, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Read", kCmdRead, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, "reads"},
    {"READ", 99, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
};

inline constexpr CommandTableEntry kErrorHandlers[] = {
    {"EHprobe", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters, 1, nullptr},
    {"EHPROBE", 1, "", nullptr, kTypeEhCode, kKindScalar, 0, nullptr, 0, nullptr},
};

inline constexpr TypeTableEntry kTypes[] = {
    {"tHandle", 17, kTypeUInt32},
    {"FILE", 18, kTypeWord32},
    {"PVALUE", kTypeSizeT, kTypeSizeT},  // another name of size_t
    {"THANDLE", 19, kTypeUInt8},         // dropped: same lower-cased name
};

inline constexpr ConstantTableEntry kConstants[] = {{"Foo", 1}, {"FOO", 2}, {"Minus", 0xFFFFFFFFu}};
inline constexpr ConstantTableEntry kConstants2[] = {{"Flag", 7}};

// These ids tag the rows in initVariables. The kVarOdd row has type code 77, which no row of
// kTypes defines, while kVarHandle uses 17, the code of tHandle.
enum : std::uint32_t { kVarCount = 1, kVarBuffer = 2, kVarHandle = 3, kVarOdd = 4, kVarWide = 5 };

class ProbePlugIn : public PlugInBase {
 public:
  explicit ProbePlugIn(const std::string& name = "test/unit/Probe") : PlugInBase(name, "probe", 3, 0) {}
  // Clears the variables while the ProbePlugIn part of the object still exists.
  ~ProbePlugIn() override { clearVariables(); }

  void initTypes(PlugInMediator*) override {
    // Each init hook appends its word and a space, so the string shows which hooks ran and in what
    // order, for example "types variables(sink) commands ".
    hooks += "types ";
    registerTypes(kTypes, 4);
    registerConstants(kConstants, 3);
    registerConstants2(kConstants2, 1);
  }
  void initVariables(bool hasSink) override {
    hooks += hasSink ? "variables(sink) " : "variables ";
    // The array is gone when the function returns, but the variables its rows point to are on the
    // heap. The size 16 of Buffer stands twice, in the VarBuffer and in the row's dimensions, and
    // both must change together.
    VariableTableEntry rows[] = {
        {"Count", kVarCount, kTypeInt32, kKindScalar, 0, new VarValue<int>(), {}},
        {"Buffer", kVarBuffer, kTypeUInt8, kKindBuffer, 1, new VarBuffer<unsigned char>(16), {16}},
        {"Handle", kVarHandle, 17, kKindScalar, 0, new VarValue<unsigned int>(), {}},
        {"Odd", kVarOdd, 77, kKindScalar, 0, new VarValue<unsigned char>(), {}},
        {"Wide", kVarWide, kTypeInt64, kKindScalar, 0, new VarValue<std::int64_t>(), {}},
        {"COUNT", 9, kTypeInt32, kKindScalar, 0, new VarValue<int>(), {}},  // dropped and freed
    };
    registerVariableTable(rows, 6);
  }
  void initCommands() override {
    hooks += "commands ";
    getCommandsInterface().registerTable(kCommands, 5);
    registerErrorHandlers(kErrorHandlers, 2);
  }

  ePlugInError execute(const PlugInCallRecord& record) override {
    switch (record.commandId) {
      case kCmdFill:
        return fill();
      case kCmdFormat:
        // The parameter list ends in a variadic entry, so the number of arguments comes from the
        // call record and not from the table.
        return static_cast<ePlugInError>(formatText(lastText, record.argumentCount));
      case kCmdLibrary:
        // The exception is thrown inside the callable, so it reaches runLibraryCall first. With
        // libraryThrows set to false the same path returns PLUGIN_NO_ERROR.
        return runLibraryCall([this]() -> ePlugInError {
          if (libraryThrows) throw PVNIntern::terminate_exception();
          return PLUGIN_NO_ERROR;
        });
      default:
        return PlugInBase::execute(record);
    }
  }

  std::string hooks;
  std::string lastText;
  bool libraryThrows = true;

 private:
  // Fill(buffer, offset, length, value): value bytes at buffer[offset, offset + length).
  ePlugInError fill() {
    VirtualMachineStack& values = stack();
    // The last argument is on top of the stack, so the pops run value, length, offset, buffer.
    // Another order would read one argument as another.
    const auto value = values.pop8();
    const std::uint32_t length = values.pop32();
    const std::uint32_t offset = values.pop32();
    _tDataPtr view;
    if (values.popDataPtr(view) != 0) return PLUGIN_INVALID_VARIABLE_LIST;
    // Without a byte range the command ends before anything is written. In the 16-byte Buffer,
    // offset 12 with length 4 covers the last bytes, 12 to 15.
    const auto bytes = viewBytes(view, offset, length);
    if (!bytes) return PLUGIN_RUNTIME_BOUNDARY;
    std::ranges::fill(*bytes, value);
    return PLUGIN_NO_ERROR;
  }
};

}  // namespace probe
