// A small plug-in list for the plug-in browser's tests: "test/Alpha" registers its
// commands out of order and in mixed case, "Empty" registers none.
#pragma once

#include <memory>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInLoader.h"

namespace browser_test {

// Builds two small plug-ins from constant tables. Each factory row carries a function that
// receives the row itself and passes it to the plug-in's constructor, which hands the row's name,
// version and interface flag to the base. Alpha's commands are registered only when initCommands
// runs, and they refer to the parameter arrays defined above them.
inline constexpr ParameterDescriptor kZetaParameters[] = {{"n", kTypeInt32, kKindScalar, 0, "5"}};
inline constexpr ParameterDescriptor kBetaParameters[] = {
    {"text", kTypeChar, kKindPointer, 1, "\"hi\""},
    {"count", kTypeInt32, kKindScalar, 0, nullptr},
};
inline constexpr ParameterDescriptor kDeltaParameters[] = {
    {"ctx", kTypeSizeT, kKindScalar, 0, "evpContext"},
    {"type", kTypeChar, kKindPointer, 1, "\"sha1\""},
};

inline constexpr ParameterDescriptor kWideParameters[] = {
    {"a", kTypeInt32, kKindScalar, 0, "1"}, {"b", kTypeInt32, kKindScalar, 0, "2"},
    {"c", kTypeInt32, kKindScalar, 0, "3"}, {"d", kTypeInt32, kKindScalar, 0, "4"},
    {"e", kTypeInt32, kKindScalar, 0, "5"}, {"f", kTypeInt32, kKindScalar, 0, "6"},
};

// The second value runs 4, 0, 1, 2, 3 down the rows. The number after each parameter array must
// equal its length, as 6 does for kWideParameters; gamma pairs a null array with 0.
inline constexpr CommandTableEntry kAlphaCommands[] = {
    {"Wide", 4, "", "", kTypeVoid, kKindScalar, 0, kWideParameters, 6, ""},
    {"zeta", 0, "", "", kTypeVoid, kKindScalar, 0, kZetaParameters, 1, ""},
    {"Beta", 1, "", "", kTypeInt32, kKindScalar, 0, kBetaParameters, 2, ""},
    {"gamma", 2, "", "", kTypeVoid, kKindScalar, 0, nullptr, 0, ""},
    {"Delta", 3, "", "", kTypeInt32, kKindScalar, 0, kDeltaParameters, 2, ""},
};

class AlphaPlugIn : public PlugInBase {
 public:
  explicit AlphaPlugIn(const BuiltinPlugInFactory& row) : PlugInBase(row.name, "", row.version, row.interfaceFlag) {}
  // The 5 is kept by hand and must match the rows of kAlphaCommands.
  void initCommands() override { getCommandsInterface().registerTable(kAlphaCommands, 5); }
};

class EmptyPlugIn : public PlugInBase {
 public:
  explicit EmptyPlugIn(const BuiltinPlugInFactory& row) : PlugInBase(row.name, "", row.version, row.interfaceFlag) {}
};

template <class T>
std::unique_ptr<PlugInBase> make(const BuiltinPlugInFactory& row) {
  return std::make_unique<T>(row);
}

inline constexpr BuiltinPlugInFactory kPlugIns[] = {
    {"Empty", 1, 0, &make<EmptyPlugIn>},
    {"test/Alpha", 2, 1, &make<AlphaPlugIn>},
};

}  // namespace browser_test
