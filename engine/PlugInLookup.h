// What the code manager's emitters and symbol look-ups need from the session's
// plug-ins. The session's plug-in manager provides it; every result is a plug-in
// manager result code (0 success, 2 no such plug-in, 8 variable not found, 14
// handler prototype mismatch, ...), which the code manager maps to its own codes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ScriptTypeCode.h"

struct CommandDescriptor;
struct FunctionRecord;
struct VariableEntry;
class PlugInBase;

class PlugInLookup {
 public:
  virtual ~PlugInLookup() = default;

  // A plug-in variable over the plug-ins the manager asks (list order, interface
  // plug-ins other than the current one skipped).
  virtual int findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) = 0;
  // Whether the script function's parameters fit the registered prototype of the
  // error handler `errorName`.
  virtual int checkHandlerPrototype(const std::string& errorName, const FunctionRecord& function,
                                    bool exactCase) = 0;
  // The compile-time use of a plug-in by its short name.
  virtual int use(const std::string& shortName) = 0;

  // The compiler's look-ups of commands, constants and types. Without plug-ins that
  // provide them every name is unknown: 7 (command), 9 (constant), 11 (type).
  virtual int findCommand(const std::string& /*name*/, CommandDescriptor& /*out*/, PlugInBase*& plugIn,
                          bool /*exactCase*/) {
    plugIn = nullptr;
    return 7;
  }
  virtual int findConstant(const std::string& /*name*/, std::uint32_t& value, bool /*exactCase*/) {
    value = 0;
    return 9;
  }
  virtual int findConstant2(const std::string& /*name*/, std::uint32_t& value, bool /*exactCase*/) {
    value = 0;
    return 9;
  }
  virtual int findType(bool& found, ScriptTypeCode& /*baseType*/, const std::string& /*name*/,
                       bool /*exactCase*/) {
    found = false;
    return 11;
  }
};
