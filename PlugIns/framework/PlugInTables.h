// The records through which a plug-in registers what scripts can name: commands and
// error-handler prototypes with their parameters, variables, constants and types;
// the record a plug-in is initialised with; the command record the virtual machine
// hands to a command; and the arguments a plug-in passes to a script function.
//
// Table rows are plain aggregates so that a plug-in's tables can be constexpr
// arrays. Every text field points to a zero-terminated string owned by the table.
#pragma once

#include <bit>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScriptTypeCode.h"

// The key under which the registration maps file a name: every character lowered
// with the C library's tolower. A null text gives the empty key.
inline std::string PlugInKey(const char* name) {
  std::string key = name != nullptr ? name : "";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

class PlugInBase;
class PlugInMediator;
class MessageManager;
class PlugInErrorHandlerBase;
class UserCallbackBase;
class VarVariant;
struct VariableEntry;

// One parameter of a command or error-handler prototype.
struct ParameterDescriptor {
  const char* name;
  ScriptTypeCode type;  // built-in code or a plug-in type id (17 and up)
  VariableKind kind;    // 0 value, 1 pointer, 4 buffer, 7 the variadic marker "..."
  std::int32_t pointerDepth;
  const char* defaultExpression;  // script text, or null without a default
};

// A command or error-handler prototype as the plug-in holds it.
struct CommandDescriptor {
  const char* name = nullptr;  // as declared, case kept
  std::uint32_t id = 0;        // the command's number within its plug-in
  const char* helpText1 = nullptr;
  const char* helpText2 = nullptr;
  ScriptTypeCode returnType = kTypeVoid;
  VariableKind returnKind = kKindScalar;
  std::int32_t returnPointerDepth = 0;
  const ParameterDescriptor* parameters = nullptr;
  std::uint32_t parameterCount = 0;
  // -1: every parameter must be given; otherwise the argument list may close once
  // at least this many arguments are given.
  std::int32_t requiredArguments = -1;
  const char* documentation = nullptr;
  PlugInBase* owner = nullptr;  // registering plug-in; null for error-handler prototypes
};

// Hand-written table row: the descriptor's fields without required arguments and owner.
struct CommandTableEntry {
  const char* name;
  std::uint32_t id;
  const char* helpText1;
  const char* helpText2;
  ScriptTypeCode returnType;
  VariableKind returnKind;
  std::int32_t returnPointerDepth;
  const ParameterDescriptor* parameters;
  std::uint32_t parameterCount;
  const char* documentation;
};

// Row of the generated tables: a key text and a complete descriptor (owner 0 in
// the table; registration sets it).
struct GeneratedCommandTableEntry {
  const char* key;
  CommandDescriptor descriptor;
};

// One plug-in variable. `variable` is null in the static table; the plug-in fills it
// in before registration.
struct VariableTableEntry {
  const char* name;
  std::uint32_t id;  // unique within the plug-in
  ScriptTypeCode type;
  VariableKind kind;
  std::int32_t pointerDepth;
  VarVariant* variable;
  std::vector<std::uint32_t> dimensions;  // element counts, normally empty
};

struct ConstantTableEntry {
  const char* name;
  std::uint32_t value;
};

// A plug-in type: ids from 17 up are the plug-in's own; a built-in id makes the name
// an alias of that type. Ids are per plug-in.
struct TypeTableEntry {
  const char* name;
  ScriptTypeCode typeId;
  ScriptTypeCode baseType;
};

// What the loader gives every plug-in at initialisation; every field may be null.
struct PlugInInitRecord {
  PlugInMediator* mediator = nullptr;
  MessageManager* messageSink = nullptr;
  PlugInErrorHandlerBase* errorHandler = nullptr;
  UserCallbackBase* userCallbacks = nullptr;
};

// The operands of a compiled plug-in call, handed to PlugInBase::execute.
struct PlugInCallRecord {
  std::uint32_t commandId = 0;
  std::uint32_t parameterCount = 0;  // declared parameters
  std::uint32_t argumentCount = 0;   // arguments given
  std::uint32_t argumentCells = 0;   // stack cells they occupy
};

// One argument for PlugInBase::callScriptFunction: a value (kind 0) in the cell
// format of its type, or a reference (kind 1) to element `index` of `entry`.
struct ScriptArgument {
  static constexpr std::int32_t kValue = 0;
  static constexpr std::int32_t kReference = 1;

  std::uint64_t value = 0;  // the cell's bytes, little-endian from the first byte
  VariableEntry* entry = nullptr;
  std::uint32_t index = 0;
  ScriptTypeCode type = kTypeVoid;  // of a value argument
  std::int32_t kind = kValue;

  // An integer of `type`; pushed at the width of the type's basic class.
  static ScriptArgument fromInteger(ScriptTypeCode type, std::uint64_t bits) {
    ScriptArgument a;
    a.value = bits;
    a.type = type;
    return a;
  }
  static ScriptArgument fromDouble(double value) {
    ScriptArgument a;
    a.value = std::bit_cast<std::uint64_t>(value);
    a.type = kTypeDouble;
    return a;
  }
  static ScriptArgument reference(VariableEntry* entry, std::uint32_t index) {
    ScriptArgument a;
    a.entry = entry;
    a.index = index;
    a.kind = kReference;
    return a;
  }
};
