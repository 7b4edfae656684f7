// Host interface through which a plug-in reaches the running script's functions:
// the footprint of a function by name, and a call of it on the session's virtual
// machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ScriptTypeCode.h"

class UserCallbackBase {
 public:
  virtual ~UserCallbackBase() = default;

  // Empties `parameters`; found = whether the script has the function; its result
  // and parameter types in declaration order. 0 found, 1 not found.
  virtual std::uint32_t getFootprint(const std::string& name, bool& found, TypeSpec& result,
                                     std::vector<TypeSpec>& parameters) = 0;
  // Runs the function with the arguments the caller pushed (parameter order); its
  // result, if any, stays on the value stack. 0 ran; 1 no such function; 2 the run
  // ended with a value-type error or an abort; 3 it ended with another error.
  virtual std::uint32_t callFunction(const std::string& name) = 0;

 protected:
  UserCallbackBase() = default;
  UserCallbackBase(const UserCallbackBase&) = default;
  UserCallbackBase& operator=(const UserCallbackBase&) = default;
};
