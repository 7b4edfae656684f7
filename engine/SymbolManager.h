// The variable table of one scope: the top-level code or one script function. It
// creates the variable a declaration asks for, records it under its lower-cased name
// and finds and deletes it again. There are no block scopes: every variable and
// parameter of a function lives in the function's one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/ParamDeclaration.h"
#include "engine/VariableEntry.h"

class SymbolManager {
 public:
  // Result codes of the table's operations (code-manager numbering).
  static constexpr int kFound = 0;
  static constexpr int kVoidScalar = 3;
  static constexpr int kNotFound = 4;
  static constexpr int kNoStorage = 5;

  SymbolManager() = default;
  // Deletes every entry's variable, then the entries.
  virtual ~SymbolManager();

  SymbolManager(const SymbolManager&) = delete;
  SymbolManager& operator=(const SymbolManager&) = delete;

  // Deletes every entry's variable and empties the table.
  virtual void clearAll();
  // The entry under the lower-cased name; with `caseCheck` only when its declared
  // name equals `name` exactly. 0 found, 4 not found (entry null).
  virtual int find(const std::string& name, VariableEntry*& entry, bool caseCheck);
  // Deletes the entry whose key is exactly `name` and its variable; 0, or 4 when no
  // key equals `name`.
  virtual int remove(const std::string& name);

  // Creates the variable of `declaration` and records it (see the .cpp for the
  // variable and kind chosen). 0 with the entry; 3 for a void scalar; 4 when the entry
  // cannot be found under its exact name afterwards (a name taken in another case);
  // 5 when storage for the variable cannot be had (nothing is recorded then).
  int addVariable(const ParamDeclaration& declaration, VariableEntry*& entry);

  std::size_t size() const { return entries_.size(); }
  // The entries by key.
  const std::unordered_map<std::string, VariableEntry>& entries() const { return entries_; }

  // The key of a name: ASCII letters lower-cased, every other byte unchanged.
  static std::string keyOf(std::string_view name);

 private:
  static void deleteVariable(VariableEntry& entry);

  // Hashed by key: the compiler looks up every name it reads, and a script's string
  // literals make thousands of hidden entries. The map's nodes keep entry addresses
  // stable while other entries come and go (and across rehashing); compiled code
  // refers to entries by address through the code manager's entry table.
  std::unordered_map<std::string, VariableEntry> entries_;
};
