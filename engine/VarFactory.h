// Creation of script variables from a type code. Each factory selects the class by
// the type code's basic class and returns null when that class is not 1 to 10 or when
// the storage cannot be had.
//
// Ownership: the caller owns the returned variable. Symbol tables and plug-in tables
// hold it through a VariableEntry (whose owns-variable flag tells the table to delete
// it); wrap it in a std::unique_ptr<VarVariant> wherever it is not handed to one.
#pragma once

#include <cstdint>
#include <span>

#include "engine/ScriptTypeCode.h"
#include "engine/VarVariant.h"

// VarValue<T> holding zero.
VarVariant* newVarValue(ScriptTypeCode type);
// VarBuffer<T> with `count` zeroed elements.
VarVariant* newVarBuffer(ScriptTypeCode type, std::uint32_t count);
// Unbound VarIndirect<T>; bool and the 8-bit signed types both give VarIndirect<char>.
VarVariant* newVarIndirect(ScriptTypeCode type);
// Unbound VarIndirectPtr<T> of depth `pointerDepth` (2 or more, else null).
VarVariant* newVarIndirectPtr(ScriptTypeCode type, std::int32_t pointerDepth);
// VarIndirectPtrVector<T> with `count` unset slots and depth `pointerDepth` (2 or
// more, else null).
VarVariant* newVarIndirectPtrVector(ScriptTypeCode type, std::uint32_t count, std::int32_t pointerDepth);

// The variable of a declaration {type, pointer depth, dimensions}, chosen as the
// symbol tables do; `kind` receives the kind to record in the entry (also when the
// variable cannot be created). The dimensions count as one array of their product; a
// product of 0 counts as no dimensions, and a product that does not fit 32 bits gives
// null, as does a negative depth.
//
//   depth 0, no dimensions            newVarValue                       kind 0
//   depth 1, no dimensions            newVarIndirect                    kind 1
//   depth >= 2, no dimensions         newVarIndirectPtr                 kind 3
//   depth >= 2, n elements            newVarIndirectPtrVector           kind 2
//   depth 0, n, structure (11)        VarStruct of n bytes              kind 5
//   depth 1, n, structure (11)        VarIndirectStruct                 kind 5
//   depth 0 or 1, n, any other type   newVarBuffer                      kind 4
VarVariant* newVarForDeclaration(ScriptTypeCode type, std::int32_t pointerDepth,
                                 std::span<const std::uint32_t> dimensions, VariableKind& kind);
