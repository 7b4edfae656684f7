/*
 * Translates between type codes and script type names through one table. Both directions scan it
 * in row order up to the null-named end row, so where a code has two rows the earlier one supplies
 * its name: kTypeSizeT prints as "size_t", although "tByteCount" is read as the same code.
 */
#include "engine/ScriptTypeCode.h"

#include <cstring>
#include <string_view>
#include <vector>

const ScriptTypeRow ScriptTypeTable[] = {
    {kTypeVoid, "void"},     {kTypeInt8, "int8"},     {kTypeUInt8, "uint8"},   {kTypeInt16, "int16"},
    {kTypeUInt16, "uint16"}, {kTypeInt32, "int32"},   {kTypeUInt32, "uint32"}, {kTypeInt64, "int64"},
    {kTypeUInt64, "uint64"}, {kTypeDouble, "double"}, {kTypeSizeT, "size_t"},  {kTypeBool, "bool"},
    {kTypeChar, "char"},     {kTypeEhCode, "ehCode"}, {kTypeSizeT, "tByteCount"}, {kTypeCInt, "c_int"},
    {kTypeUInt8, "uchar"},   {0, nullptr},
};

const char* ScriptTypeName(ScriptTypeCode code) {
  for (const ScriptTypeRow* row = ScriptTypeTable; row->name != nullptr; ++row)
    if (row->code == code) return row->name;
  return "?";
}

bool ScriptTypeFromName(const std::string& name, ScriptTypeCode& code) {
  // Every identifier the compiler reads is asked: the rows' lengths are known, so
  // most names are turned away without a compare.
  struct Row {
    std::string_view name;
    ScriptTypeCode code;
  };
  // Built once, on the first call; the views point at the table's string literals, so nothing is
  // copied.
  static const std::vector<Row> rows = [] {
    std::vector<Row> all;
    for (const ScriptTypeRow* row = ScriptTypeTable; row->name != nullptr; ++row) all.push_back({row->name, row->code});
    return all;
  }();
  for (const Row& row : rows) {
    // Equal sizes are established first, which keeps memcmp within both names.
    if (row.name.size() == name.size() && std::memcmp(row.name.data(), name.data(), name.size()) == 0) {
      code = row.code;
      return true;
    }
  }
  return false;
}
