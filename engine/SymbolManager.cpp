#include "engine/SymbolManager.h"

#include <memory>
#include <span>

#include "engine/VarFactory.h"
#include "engine/VarVariant.h"
#include "engine/VariableRelease.h"

SymbolManager::~SymbolManager() { clearAll(); }

void SymbolManager::deleteVariable(VariableEntry& entry) {
  if (entry.ownsVariable != 0) {
    notifyVariableRelease(entry.variable);
    std::unique_ptr<VarVariant> owned(entry.variable);
  }
  entry.variable = nullptr;
}

void SymbolManager::clearAll() {
  for (auto& [key, entry] : entries_) deleteVariable(entry);
  entries_.clear();
}

std::string SymbolManager::keyOf(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

int SymbolManager::find(const std::string& name, VariableEntry*& entry, bool caseCheck) {
  entry = nullptr;
  const auto it = entries_.find(keyOf(name));
  if (it == entries_.end()) return kNotFound;
  if (caseCheck && it->second.name != name) return kNotFound;
  entry = &it->second;
  return kFound;
}

int SymbolManager::remove(const std::string& name) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return kNotFound;
  deleteVariable(it->second);
  entries_.erase(it);
  return kFound;
}

// The variable follows from the pointer depth P, the product N of the dimensions and
// the type T:
//
//   P 0, no N          newVarValue (T)                     kind as declared
//   P 1, no N          newVarIndirect (T)                  1
//   P >= 2, no N       newVarIndirectPtr (T, P)            3
//   P >= 2, N          newVarIndirectPtrVector (T, N, P)   2
//   P 0, N, T 11       VarStruct of N bytes                5
//   P 1, N, T 11       VarIndirectStruct                   5
//   P 0 or 1, N        newVarBuffer (T, N)                 4
//
// A type without a value class (void pointers, unresolved type ids) gets an entry
// without a variable, as the factories give none for it. A variable of a real class
// that cannot be created (storage exhausted, dimensions beyond 32 bits) is refused
// with 5 and leaves nothing in the table, so no entry ever stands for storage that
// does not exist.
int SymbolManager::addVariable(const ParamDeclaration& declaration, VariableEntry*& entry) {
  entry = nullptr;
  const ScriptTypeCode type = declaration.type;
  const std::int32_t depth = declaration.pointerDepth;
  if (type == kTypeVoid && depth == 0) return kVoidScalar;

  VariableKind kind = kKindScalar;
  std::unique_ptr<VarVariant> variable(
      newVarForDeclaration(type, depth, std::span<const std::uint32_t>(declaration.dimensions), kind));

  bool hasDimensions = false;
  if (!declaration.dimensions.empty()) {
    hasDimensions = true;
    for (const std::uint32_t d : declaration.dimensions)
      if (d == 0) hasDimensions = false;
  }
  if (depth == 0 && !hasDimensions) kind = declaration.kind;

  if (!variable && depth >= 0 && ScriptTypeClass(type) != 0) return kNoStorage;

  VariableEntry record;
  record.name = declaration.name;
  record.id = 0;
  record.type = type;
  record.kind = kind;
  record.pointerDepth = depth;
  record.typeName = declaration.typeName;
  record.variable = variable.get();
  record.ownsVariable = 1;
  record.fixedVariable = 1;
  record.dimensions = declaration.dimensions;

  // An existing entry under the key stays; the new variable is dropped with `variable`.
  const auto [it, added] = entries_.try_emplace(keyOf(declaration.name), std::move(record));
  if (added) static_cast<void>(variable.release());
  // The entry under the key, when its declared name is exactly this one.
  if (it->second.name != declaration.name) return kNotFound;
  entry = &it->second;
  return kFound;
}
