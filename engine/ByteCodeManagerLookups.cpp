// The code manager's look-ups of plug-in commands, constants and type names for the
// compiler.
#include "engine/ByteCodeManager.h"
#include "PlugIns/framework/PlugInTables.h"

namespace {

// Plug-in manager results that mean "no such name".
constexpr int kCommandNotFound = 7;
// Each look-up tests for its own code alone; any other non-zero result goes through
// mapPlugInManagerResult as a real error.
constexpr int kConstantNotFound = 9;
constexpr int kTypeNotFound = 11;

}  // namespace

int ByteCodeManager::isPlugInCommand(const std::string& name, bool& found, CommandDescriptor& descriptor,
                                     PlugInBase*& plugIn, bool caseCheck) {
  // An unknown name, or no plug-in manager at all, is an ordinary answer: CM_SUCCESS with found
  // false. Callers must test both.
  found = false;
  plugIn = nullptr;
  if (plugIns_ == nullptr) return CM_SUCCESS;
  const int result = plugIns_->findCommand(name, descriptor, plugIn, caseCheck);
  if (result == kCommandNotFound) {
    // Cleared again because the manager was given the caller's pointer to fill in.
    plugIn = nullptr;
    return CM_SUCCESS;
  }
  if (result != 0) return mapPlugInManagerResult(result);
  found = plugIn != nullptr;
  return CM_SUCCESS;
}

int ByteCodeManager::findTypeName(const std::string& name, bool& found, ScriptTypeCode& type, bool caseCheck) {
  found = false;
  // Built-in names come first, so a plug-in type of the same name is never reached.
  if (ScriptTypeFromName(name, type)) {
    found = true;
    return CM_SUCCESS;
  }
  if (plugIns_ == nullptr) return CM_SUCCESS;
  bool plugInFound = false;
  // The manager writes into a local, so the caller's type takes a plug-in's answer only if the
  // name was found.
  ScriptTypeCode base = kTypeVoid;
  const int result = plugIns_->findType(plugInFound, base, name, caseCheck);
  if (result == kTypeNotFound) return CM_SUCCESS;
  if (result != 0) return mapPlugInManagerResult(result);
  found = plugInFound;
  if (found) type = base;
  return CM_SUCCESS;
}

// Unlike the command and type look-ups, a missing constant is reported as CM_NOT_FOUND, not as
// success.
int ByteCodeManager::findConstant(const std::string& name, std::uint32_t& value, bool& found, bool caseCheck) {
  found = false;
  value = 0;
  if (plugIns_ == nullptr) return CM_NOT_FOUND;
  const int result = plugIns_->findConstant(name, value, caseCheck);
  if (result == kConstantNotFound) return CM_NOT_FOUND;
  if (result != 0) return mapPlugInManagerResult(result);
  found = true;
  return CM_SUCCESS;
}

// Follows the same result rules as findConstant but asks the manager's findConstant2.
int ByteCodeManager::findConstant2(const std::string& name, std::uint32_t& value, bool& found, bool caseCheck) {
  found = false;
  value = 0;
  if (plugIns_ == nullptr) return CM_NOT_FOUND;
  const int result = plugIns_->findConstant2(name, value, caseCheck);
  if (result == kConstantNotFound) return CM_NOT_FOUND;
  if (result != 0) return mapPlugInManagerResult(result);
  found = true;
  return CM_SUCCESS;
}
