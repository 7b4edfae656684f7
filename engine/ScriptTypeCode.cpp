#include "engine/ScriptTypeCode.h"

#include <cstring>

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
  for (const ScriptTypeRow* row = ScriptTypeTable; row->name != nullptr; ++row) {
    if (name == row->name) {
      code = row->code;
      return true;
    }
  }
  return false;
}
