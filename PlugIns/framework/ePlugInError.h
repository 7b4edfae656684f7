// Result and exception code of plug-in operations. Commands fail by returning or
// throwing one of these; the virtual machine prints the code's text.
#pragma once

#include <cstdint>

enum ePlugInError : std::uint32_t {
  PLUGIN_NO_ERROR = 0,
  PLUGIN_FATAL_ERROR = 1,
  PLUGIN_BOUNDARY_ERROR = 2,
  PLUGIN_INVALID_VARIABLE_LIST = 3,
  PLUGIN_COMMAND_NOT_FOUND = 4,
  PLUGIN_VARIABLE_NOT_FOUND = 5,
  PLUGIN_WRITE_PROTECTED = 6,
  PLUGIN_ERROR_HANDLER_NOT_FOUND = 7,
  PLUGIN_ERROR_HANDLER_MISMATCH = 8,
  PLUGIN_NO_ERROR_HANDLER = 9,
  PLUGIN_COMMAND_NOT_EXECUTED = 10,
  PLUGIN_COMMAND_NOT_IMPLEMENTED = 11,
  PLUGIN_RUNTIME_BOUNDARY = 12,
  PLUGIN_INVALID_FILE_HANDLE = 13,
  PLUGIN_ILLEGAL_PARAMETER = 14,
  PLUGIN_SCRIPT_ABORTED = 15,
  PLUGIN_CONSTANT_NOT_FOUND = 16,
  PLUGIN_TYPE_NOT_FOUND = 17,
  PLUGIN_INSUFFICIENT_BUFFER = 18,
  PLUGIN_UNLOAD_VETOED = 19,
  PLUGIN_STACK_CORRUPTED = 20,
  PLUGIN_NO_CALLBACKS = 21,
  PLUGIN_SCRIPT_FUNCTION_NOT_FOUND = 22,
  PLUGIN_PROTOTYPE_MISMATCH = 23,
  PLUGIN_ERROR = 24,  // and every higher code
};

// The text of a code: "" for 0, "Fatal Error!\n" for 1 and for 24 and above.
const char* PlugInErrorText(std::uint32_t code);

// Error actions a script error handler returns (type ehCode); what each means is
// decided by the plug-in that called the handler.
enum : std::uint32_t {
  IGNORE_ERROR = 0,
  ABORT_SCRIPT = 1,
  ABORT_OPERATION = 2,
  DEFAULT_ACTION = 3,
};
