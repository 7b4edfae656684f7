// The code manager's symbol and structure operations.
#include <limits>

#include "engine/ByteCodeManager.h"
#include "engine/VarVariant.h"

namespace {

// Table results as code-manager results: 3 and 4 become 4; 0 and 5 stay.
int mapTableResult(int result) {
  // A void scalar and a missing symbol both come out as CM_NOT_FOUND, so callers of
  // declareVariable cannot tell them apart. A table result outside these four becomes
  // CM_UNEXPECTED.
  switch (result) {
    case SymbolManager::kFound: return CM_SUCCESS;
    case SymbolManager::kVoidScalar:
    case SymbolManager::kNotFound: return CM_NOT_FOUND;
    case SymbolManager::kNoStorage: return CM_OUT_OF_MEMORY;
    default: return CM_UNEXPECTED;
  }
}

// Without caseCheck both names go through SymbolManager::keyOf, so structure names are matched by
// the symbol table's own key rule and the two cannot drift apart.
bool sameName(const std::string& a, const std::string& b, bool caseCheck) {
  return caseCheck ? a == b : SymbolManager::keyOf(a) == SymbolManager::keyOf(b);
}

}  // namespace

// A missing function is no error here: the result is CM_SUCCESS either way, and callers must test
// found. Permanent functions are searched first, so a name present in both lists yields the
// permanent record.
int ByteCodeManager::findFunction(const std::string& name, bool& found, int& whichList, FunctionRecord*& record) {
  found = false;
  whichList = 0;
  record = nullptr;
  int list = 0;
  for (const auto* functions : {&permanent_, &runtime_}) {
    for (const auto& function : *functions) {
      // Empty slots are skipped, and the name is compared exactly, with no case folding.
      if (function && function->head.name == name) {
        found = true;
        whichList = list;
        record = function.get();
        return CM_SUCCESS;
      }
    }
    // Counts in step with the loop's list order, giving 0 for permanent_ and 1 for runtime_;
    // reordering the lists would change what whichList means.
    ++list;
  }
  return CM_SUCCESS;
}

// The declaration is taken by value because the structure branch below rewrites its dimensions and
// run-time flag without touching the caller's copy.
int ByteCodeManager::declareVariable(ParamDeclaration declaration, bool caseCheck, VariableEntry** created) {
  if (created != nullptr) *created = nullptr;
  if (declaration.type == kTypeStruct) {
    const StructType* structType = nullptr;
    bool found = false;
    findStruct(declaration.typeName, structType, found, caseCheck);
    if (!found) return CM_STRUCT_NOT_FOUND;
    // A structure variable is declared as a block of bytes: defineStruct stored the total size as
    // the single dimension, so members of 4 and 8 bytes give dimensions {12}.
    declaration.dimensions = structType->head.dimensions;
    declaration.runtimeFlag = structType->head.runtimeFlag;
  }
  SymbolManager* table = currentSymbols();
  if (table == nullptr) return CM_UNEXPECTED;
  VariableEntry* entry = nullptr;
  const int result = mapTableResult(table->addVariable(declaration, entry));
  // The entry is handed over whatever the result, so callers should check the result before
  // relying on it.
  if (created != nullptr) *created = entry;
  return result;
}

// Takes the declaration as given: unlike declareVariable it does not look up a structure type to
// fill in dimensions.
int ByteCodeManager::declareInitialised(const ParamDeclaration& declaration, const std::string& text,
                                        VariableEntry** created) {
  if (created != nullptr) *created = nullptr;
  SymbolManager* table = currentSymbols();
  if (table == nullptr) return CM_UNEXPECTED;
  VariableEntry* entry = nullptr;
  const int result = mapTableResult(table->addVariable(declaration, entry));
  if (created != nullptr) *created = entry;
  if (result != CM_SUCCESS || entry == nullptr || entry->variable == nullptr) return result;
  // When the text does not convert, the result is CM_UNEXPECTED, but the variable stays declared
  // and created still points to it.
  return entry->variable->fromString(text, 0) == VARIANT_NO_ERROR ? CM_SUCCESS : CM_UNEXPECTED;
}

// Searches from the inside out: the current function's table, then the top level, then the
// plug-ins, so a local name hides the others.
int ByteCodeManager::findVariable(const std::string& name, VariableEntry*& entry, bool& foundOutside,
                                  bool caseCheck) {
  entry = nullptr;
  foundOutside = false;
  // At top level this step is skipped, so a variable declared there is reported with foundOutside
  // true even when the search starts from top-level code.
  if (!atTopLevel() && current_->symbols && current_->symbols->find(name, entry, caseCheck) == 0)
    return CM_SUCCESS;
  if (topLevel_->symbols && topLevel_->symbols->find(name, entry, caseCheck) == 0) {
    foundOutside = true;
    return CM_SUCCESS;
  }
  if (plugIns_ == nullptr) return CM_NOT_FOUND;
  VariableEntry* plugInEntry = nullptr;
  const int result = plugIns_->findVariable(name, plugInEntry, caseCheck);
  if (result == 0 && plugInEntry != nullptr) {
    entry = plugInEntry;
    foundOutside = true;
    return CM_SUCCESS;
  }
  // A plug-in success without an entry counts as not found; other results are translated, so 7
  // becomes CM_NOT_FOUND and 2 becomes CM_NO_SUCH_PLUGIN.
  return result == 0 ? CM_NOT_FOUND : mapPlugInManagerResult(result);
}

int ByteCodeManager::findLocalVariable(const std::string& name, VariableEntry*& entry, bool caseCheck) {
  entry = nullptr;
  if (atTopLevel() || !current_->symbols) return CM_NOT_FOUND;
  return current_->symbols->find(name, entry, caseCheck) == 0 ? CM_SUCCESS : CM_NOT_FOUND;
}

// On failure the declaration is left as it was. On success only the fields assigned below change;
// runtimeFlag keeps the caller's value.
int ByteCodeManager::findVariableDeclaration(const std::string& name, ParamDeclaration& declaration,
                                             bool caseCheck) {
  VariableEntry* entry = nullptr;
  bool outside = false;
  const int result = findVariable(name, entry, outside, caseCheck);
  if (result != CM_SUCCESS) return result;
  declaration.name = entry->name;
  declaration.dimensions = entry->dimensions;
  declaration.type = entry->type;
  declaration.kind = entry->kind;
  declaration.pointerDepth = entry->pointerDepth;
  declaration.typeName = entry->typeName;
  return CM_SUCCESS;
}

// ---------------------------------------------------------------------------------

std::uint64_t ByteCodeManager::memberSize(const ParamDeclaration& member) {
  const std::uint64_t elementSize = ScriptTypeSize(member.type);
  // A count of 0 marks a scalar, which takes one element's size. With 8-byte elements, dimensions
  // {3, 4} give 12 * 8 = 96 and no dimensions give 8.
  std::uint64_t count = member.dimensions.empty() ? 0 : 1;
  for (const std::uint32_t d : member.dimensions) {
    count *= d;  // at most 2^32 elements per step before the check below
    // Checking after each factor keeps the next product within 64 bits. The maximum returned here
    // is above the limit in defineStruct, which then refuses the member.
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  }
  return count == 0 ? elementSize : count * elementSize;
}

// Members take their bytes one after the other: an array member takes its element
// count times its element size, so no member overlaps another.
int ByteCodeManager::defineStruct(const std::string& name, const std::vector<ParamDeclaration>& members) {
  // Being inside a function does not stop the work: the structure is still recorded, and size
  // errors are returned ahead of this result.
  const int result = atTopLevel() ? CM_SUCCESS : CM_STRUCT_IN_FUNCTION;
  std::uint64_t total = 0;
  for (const ParamDeclaration& member : members) {
    if (ScriptTypeSize(member.type) == 0) return CM_STRUCT_NO_SIZE;
    const std::uint64_t size = memberSize(member);
    if (size > std::numeric_limits<std::uint32_t>::max()) return CM_STRUCT_NO_SIZE;
    total += size;
    if (total > std::numeric_limits<std::uint32_t>::max()) return CM_STRUCT_NO_SIZE;
  }
  // Each accepted member has a size above 0, so only an empty member list gets here with a total
  // of 0.
  if (total == 0) return CM_STRUCT_NO_SIZE;

  StructType record;
  record.head.name = name;
  record.head.runtimeFlag = 0;
  record.head.type = kTypeStruct;
  record.head.kind = kKindScalar;
  record.head.pointerDepth = 0;
  record.head.dimensions = {static_cast<std::uint32_t>(total)};
  record.members = members;
  structs_.push_back(std::move(record));
  return result;
}

// The earliest definition with a matching name wins, and record points at the stored structure
// itself, not at a copy.
int ByteCodeManager::findStruct(const std::string& name, const StructType*& record, bool& found,
                                bool caseCheck) const {
  record = nullptr;
  found = false;
  for (const StructType& candidate : structs_) {
    if (sameName(candidate.head.name, name, caseCheck)) {
      record = &candidate;
      found = true;
      break;
    }
  }
  return CM_SUCCESS;
}

int ByteCodeManager::isStructType(const std::string& name, bool& found, ScriptTypeCode& type,
                                  bool caseCheck) const {
  const StructType* record = nullptr;
  findStruct(name, record, found, caseCheck);
  // type is written only on a match, so a caller can preset it.
  if (found) type = kTypeStruct;
  return CM_SUCCESS;
}

int ByteCodeManager::structSize(const std::string& name, std::uint32_t& size, bool caseCheck) const {
  const StructType* record = nullptr;
  bool found = false;
  findStruct(name, record, found, caseCheck);
  if (!found) return CM_STRUCT_NOT_FOUND;
  std::uint64_t total = 0;
  // Adds up the same memberSize values as defineStruct and findMember, which keeps sizes and
  // offsets consistent.
  for (const ParamDeclaration& member : record->members) total += memberSize(member);
  size = static_cast<std::uint32_t>(total);  // defineStruct kept only totals that fit
  return CM_SUCCESS;
}

// The structure name is matched without regard to case, the member name exactly. The offset is the
// sum of the sizes before the member, without padding: after members of 4 and 8 bytes the third
// lies at 12.
int ByteCodeManager::findMember(const std::string& structName, const std::string& /*variableName*/,
                                const std::string& memberName, ParamDeclaration& member,
                                std::uint32_t& offset) const {
  const StructType* record = nullptr;
  bool found = false;
  findStruct(structName, record, found, false);
  if (!found) return CM_STRUCT_NOT_FOUND;
  std::uint64_t running = 0;
  for (const ParamDeclaration& candidate : record->members) {
    if (candidate.name == memberName) {
      member = candidate;
      offset = static_cast<std::uint32_t>(running);
      return CM_SUCCESS;
    }
    running += memberSize(candidate);
  }
  return CM_NOT_FOUND;
}
