// Type codes of script values, variables, parameters and results.
#pragma once

#include <cstdint>
#include <string>

using ScriptTypeCode = std::uint32_t;

// Built-in type codes. Plug-in-registered types start at kFirstPlugInType.
enum : ScriptTypeCode {
  kTypeVoid = 0,
  kTypeBool = 1,
  kTypeInt8 = 2,
  kTypeUInt8 = 3,
  kTypeInt16 = 4,
  kTypeUInt16 = 5,
  kTypeInt32 = 6,
  kTypeUInt32 = 7,
  kTypeInt64 = 8,
  kTypeUInt64 = 9,
  kTypeDouble = 10,
  kTypeStruct = 11,
  kTypeSizeT = 12,
  kTypeCInt = 13,
  kTypeChar = 14,
  kTypeEhCode = 15,
  kTypeWord32 = 16,  // further 32-bit type, base of the File plug-in's FILE
  kFirstPlugInType = 17,
};

// Kind of a declared variable or parameter.
using VariableKind = std::int32_t;
enum : VariableKind {
  kKindScalar = 0,
  kKindPointer = 1,       // pointer of depth 1, or an array declaration
  kKindPointerArray = 2,  // array of pointers
  kKindPointerPointer = 3,
  kKindBuffer = 4,
  kKindStruct = 5,
  kKindVariadic = 7,  // variadic marker (plug-in parameters) or literal (compiler)
};

struct ScriptTypeRow {
  ScriptTypeCode code;
  const char* name;  // null in the end row
};

// {code, name} pairs in look-up order, ending with {0, nullptr}. A code's name is the
// first row with that code; a name's code is the first row with that name.
extern const ScriptTypeRow ScriptTypeTable[];

namespace script_type_detail {
struct TypeInfo {
  std::uint32_t size;
  ScriptTypeCode basicClass;
};
inline constexpr TypeInfo kBuiltinTypes[kFirstPlugInType] = {
    {0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {4, 6}, {4, 7}, {8, 8},
    {8, 9}, {8, 10}, {0, 3}, {4, 7}, {4, 6}, {1, 2}, {4, 6}, {4, 6},
};
}  // namespace script_type_detail

// Size in bytes; 0 for void, structures and plug-in types.
constexpr std::uint32_t ScriptTypeSize(ScriptTypeCode code) {
  return code < kFirstPlugInType ? script_type_detail::kBuiltinTypes[code].size : 0;
}
// The basic class (1-10) the virtual machine works with; 0 for void and plug-in types.
constexpr ScriptTypeCode ScriptTypeClass(ScriptTypeCode code) {
  return code < kFirstPlugInType ? script_type_detail::kBuiltinTypes[code].basicClass : 0;
}
// "?" for a code without a name.
const char* ScriptTypeName(ScriptTypeCode code);
// Case-sensitive; false and `code` untouched when no row has the name.
bool ScriptTypeFromName(const std::string& name, ScriptTypeCode& code);

// {type code, kind, pointer depth} of a script function's result or parameter.
struct TypeSpec {
  ScriptTypeCode type = kTypeVoid;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;
};
