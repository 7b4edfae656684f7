/*
 * Checks which variable class, kind and element count the factory functions give for a
 * declaration, and which declarations they refuse with a null pointer. A table of declarations is
 * run through newVarForDeclaration, and classOf turns each result into an enum value so that one
 * comparison covers both class and refusal. The second test calls the view and pointer factories
 * directly and looks at the template argument they choose. Created variables belong to the caller
 * and are held in unique_ptr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/VarBuffer.h"
#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace {

using Dims = std::vector<std::uint32_t>;

enum class Cls { Null, Value, Buffer, View, Ptr, PtrVector, Struct, StructView };

// Pointer rows use int32, so the pointer classes are recognised as their int forms.
Cls classOf(VarVariant* v) {
  if (v == nullptr) return Cls::Null;
  // Structure classes are asked for first, so one that also derived from a plain value, buffer or
  // view class would still be reported as a structure.
  if (dynamic_cast<VarIndirectStruct*>(v)) return Cls::StructView;
  if (dynamic_cast<VarStruct*>(v)) return Cls::Struct;
  if (dynamic_cast<VarValueBase*>(v)) return Cls::Value;
  if (dynamic_cast<VarBufferBase*>(v)) return Cls::Buffer;
  if (dynamic_cast<VarIndirect<int>*>(v)) return Cls::View;
  if (dynamic_cast<VarIndirectPtr<int>*>(v)) return Cls::Ptr;
  if (dynamic_cast<VarIndirectPtrVector<int>*>(v)) return Cls::PtrVector;
  ADD_FAILURE() << "unexpected class";
  return Cls::Null;
}

TEST(VarFactory, DeclarationChoosesClassAndKind) {
  struct Row {
    ScriptTypeCode type;
    std::int32_t depth;
    Dims dims;
    Cls cls;
    VariableKind kind;
    std::uint32_t count;  // getCount of the created variable
  };
  // The dimensions are multiplied into one count, so {2, 3} gives 6 slots and {2, 3, 4} gives 24
  // doubles. A zero wins even after an overflow: 65536 * 65536 * 0 is a scalar, while 65536 *
  // 65536 alone is 2^32 and is refused. The int32 row with 0x40000000 elements has a count that
  // fits, but 4 bytes each make 2^32 bytes.
  const Row rows[] = {
      {kTypeInt32, 0, {}, Cls::Value, kKindScalar, 1},
      {kTypeStruct, 0, {}, Cls::Value, kKindScalar, 1},
      {kTypeInt32, 0, {0}, Cls::Value, kKindScalar, 1},  // a product of 0 is no dimensions
      {kTypeInt32, 1, {}, Cls::View, kKindPointer, 0},
      {kTypeInt32, 2, {}, Cls::Ptr, kKindPointerPointer, 1},
      {kTypeInt32, 5, {}, Cls::Ptr, kKindPointerPointer, 1},
      {kTypeInt32, 2, {4}, Cls::PtrVector, kKindPointerArray, 4},
      {kTypeInt32, 3, {2, 3}, Cls::PtrVector, kKindPointerArray, 6},
      {kTypeStruct, 0, {11}, Cls::Struct, kKindStruct, 11},
      {kTypeStruct, 1, {11}, Cls::StructView, kKindStruct, 0},
      {kTypeUInt8, 0, {16}, Cls::Buffer, kKindBuffer, 16},
      {kTypeUInt8, 1, {16}, Cls::Buffer, kKindBuffer, 16},
      {kTypeDouble, 0, {2, 3, 4}, Cls::Buffer, kKindBuffer, 24},
      {kTypeInt32, 0, {65536, 65536, 0}, Cls::Value, kKindScalar, 1},
      // Products that do not fit 32 bits fail cleanly.
      {kTypeUInt8, 0, {65536, 65536}, Cls::Null, kKindBuffer, 0},
      {kTypeUInt8, 0, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, Cls::Null, kKindBuffer, 0},
      {kTypeStruct, 0, {65536, 65536}, Cls::Null, kKindStruct, 0},
      {kTypeInt32, 2, {65536, 65536}, Cls::Null, kKindPointerArray, 0},
      // Storage beyond a 32-bit byte size fails too.
      {kTypeInt32, 0, {0x40000000u}, Cls::Null, kKindBuffer, 0},
      // Types without a basic class.
      {kTypeVoid, 0, {}, Cls::Null, kKindScalar, 0},
      {kFirstPlugInType, 1, {}, Cls::Null, kKindPointer, 0},
      {kFirstPlugInType, 0, {4}, Cls::Null, kKindBuffer, 0},
      {kTypeInt32, -1, {}, Cls::Null, kKindScalar, 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE("row " + std::to_string(n++));
    // The preset is no expected kind, so a match proves that the factory wrote the kind, which it
    // must do even when it returns null.
    VariableKind kind = -99;
    std::unique_ptr<VarVariant> v(newVarForDeclaration(r.type, r.depth, r.dims, kind));
    EXPECT_EQ(classOf(v.get()), r.cls);
    EXPECT_EQ(kind, r.kind);
    if (v) {
      EXPECT_EQ(v->getCount(), r.count);
      // From depth 2 on, the variable's own kind is its pointer depth, so the depth 5 row expects
      // 5 although the declared kind is kKindPointerPointer.
      if (r.depth >= 2) {
        EXPECT_EQ(v->getKind(), r.depth);
      }
    }
  }
}

TEST(VarFactory, ViewsAndPointersByBasicClass) {
  std::unique_ptr<VarVariant> boolView(newVarIndirect(kTypeBool));
  auto* asChar = dynamic_cast<VarIndirect<char>*>(boolView.get());
  ASSERT_NE(asChar, nullptr);
  EXPECT_EQ(asChar->getElementType(), kTypeBool);  // keeps the code it was made for
  EXPECT_NE(dynamic_cast<VarIndirect<char>*>(std::unique_ptr<VarVariant>(newVarIndirect(kTypeInt8)).get()), nullptr);
  EXPECT_NE(dynamic_cast<VarIndirect<unsigned>*>(std::unique_ptr<VarVariant>(newVarIndirect(kTypeSizeT)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<VarIndirect<unsigned char>*>(std::unique_ptr<VarVariant>(newVarIndirect(kTypeStruct)).get()),
            nullptr);
  EXPECT_EQ(newVarIndirect(kTypeVoid), nullptr);

  std::unique_ptr<VarVariant> p(newVarIndirectPtr(kTypeBool, 2));
  EXPECT_NE(dynamic_cast<VarIndirectPtr<bool>*>(p.get()), nullptr);
  std::unique_ptr<VarVariant> pv(newVarIndirectPtrVector(kTypeUInt64, 3, 2));
  ASSERT_NE(dynamic_cast<VarIndirectPtrVector<std::uint64_t>*>(pv.get()), nullptr);
  EXPECT_EQ(pv->getCount(), 3u);
  // Depth 1 is covered by a view, as in the table above, so the pointer factory refuses it.
  EXPECT_EQ(newVarIndirectPtr(kTypeInt32, 1), nullptr);
  EXPECT_EQ(newVarIndirectPtrVector(kTypeInt32, 3, 0), nullptr);
  EXPECT_EQ(newVarIndirectPtrVector(kFirstPlugInType, 3, 2), nullptr);
  // 2^30 slots of 4 bytes come to 2^32 bytes, one more than a 32-bit size can hold.
  EXPECT_EQ(newVarIndirectPtrVector(kTypeInt32, 0x40000000u, 2), nullptr);
}

}  // namespace
