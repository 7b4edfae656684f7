// The compiler's record of one declared name: a variable, a function parameter, a
// function's own name and result, a structure type or a structure member.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ScriptTypeCode.h"

struct VariableEntry;

struct ParamDeclaration {
  std::string name;                 // as written
  std::int32_t runtimeFlag = 0;     // non-zero for a function declared "runtime"
  ScriptTypeCode type = kTypeVoid;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;    // an array declaration counts one level
  std::vector<std::uint32_t> dimensions;  // outermost first; [byte size] for a structure
  std::string typeName = "void";    // name of a structure or plug-in type
  // The entry that receives the argument of a defined script function's parameter;
  // set only when the function's body begins.
  VariableEntry* boundEntry = nullptr;

  ParamDeclaration() = default;

  // A copy takes every field but the bound entry: the entry belongs to the symbol
  // table of the one function whose parameter this record is.
  ParamDeclaration(const ParamDeclaration& other)
      : name(other.name),
        runtimeFlag(other.runtimeFlag),
        type(other.type),
        kind(other.kind),
        pointerDepth(other.pointerDepth),
        dimensions(other.dimensions),
        typeName(other.typeName) {}
  ParamDeclaration& operator=(const ParamDeclaration& other) {
    if (this != &other) {
      ParamDeclaration copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  // Moving keeps the bound entry, so records stay bound when their list grows.
  ParamDeclaration(ParamDeclaration&&) noexcept = default;
  ParamDeclaration& operator=(ParamDeclaration&&) noexcept = default;
  ~ParamDeclaration() = default;
};
