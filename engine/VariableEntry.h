// Symbol record of one variable: shared by script symbol tables, plug-in variable
// tables, function parameters and the virtual machine's temporaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ScriptTypeCode.h"

class VarVariant;

struct VariableEntry {
  std::string name;           // as declared; tables key it by the lower-cased name
  std::uint32_t id = 0;       // the plug-in's variable id; 0 for script variables
  ScriptTypeCode type = kTypeVoid;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;
  std::string typeName;
  VarVariant* variable = nullptr;  // never deleted by the entry itself
  std::uint8_t ownsVariable = 0;
  std::vector<std::uint32_t> dimensions;  // outermost first
  // Set by the script symbol tables, whose entries keep the variable they were made
  // with: compiled code resolves such a variable once, when it is linked.
  std::uint8_t fixedVariable = 0;
};
