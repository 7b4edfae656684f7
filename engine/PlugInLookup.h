// What the code manager's emitters and symbol look-ups need from the session's
// plug-ins. The session's plug-in manager provides it; every result is a plug-in
// manager result code (0 success, 2 no such plug-in, 8 variable not found, 14
// handler prototype mismatch, ...), which the code manager maps to its own codes.
#pragma once

#include <string>

struct FunctionRecord;
struct VariableEntry;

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
};
