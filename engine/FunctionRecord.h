// One script function, or the top-level code "ScriptMain": its head, its parameter
// declarations and, once its body has begun, its own symbol table and code buffer.
#pragma once

#include <memory>
#include <vector>

#include "engine/CodeGenerator.h"
#include "engine/ParamDeclaration.h"
#include "engine/SymbolManager.h"

// Records are held through std::shared_ptr: compiled calls refer to them through
// the code manager's function table, which keeps only weak references, so a call of
// a record that has been destroyed finds nothing instead of freed memory.
struct FunctionRecord : std::enable_shared_from_this<FunctionRecord> {
  // Name, run-time flag, result type, kind, pointer depth, dimensions (empty) and
  // type name; the bound entry is not used.
  ParamDeclaration head;
  // In declaration order; each records its bound entry once the body has begun.
  std::vector<ParamDeclaration> parameters;
  std::unique_ptr<SymbolManager> symbols;  // absent while only declared
  std::unique_ptr<CodeGenerator> code;     // absent while only declared

  bool hasBody() const { return code != nullptr; }
};
