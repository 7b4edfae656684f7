// The script's installed error handlers as the session's error handler keeps them:
// one stack of script functions per error-handler name. The plug-in manager forwards
// the "PushEH" and "PopEH" statements, the compiler's prototype check and
// "#clearall" here. The session's error handler implements this next to
// PlugInErrorHandlerBase; an error handler without it (a plain host's) has no
// installed handlers to manage.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/ScriptTypeCode.h"

struct FunctionRecord;

class ScriptErrorHandlers {
 public:
  virtual ~ScriptErrorHandlers() = default;

  // Installs the function as the newest handler of the name: 0, 2 unknown
  // error-handler name, 3 the function does not fit the prototype.
  virtual std::uint32_t pushHandler(const std::string& name, FunctionRecord* function) = 0;
  // Removes the newest handler of the name: 0, or 5 when none is installed.
  virtual std::uint32_t popHandler(const std::string& name) = 0;
  // Whether a function with these parameters (declaration order) fits the name's
  // prototype: 0, 2 unknown name, 3 mismatch. With `exactCase` the name must equal
  // the prototype's name as the plug-in writes it.
  virtual std::uint32_t checkHandler(const std::string& name, std::span<const TypeSpec> parameters,
                                     bool exactCase) = 0;
  // Empties every stack; the names stay registered. 0.
  virtual std::uint32_t clearHandlers() = 0;

 protected:
  ScriptErrorHandlers() = default;
  ScriptErrorHandlers(const ScriptErrorHandlers&) = default;
  ScriptErrorHandlers& operator=(const ScriptErrorHandlers&) = default;
};
