// Compile error codes, their fixed texts, the mapping of the code manager's result
// codes onto them, and the text of the two reports the parser writes to the global
// messages. Everything here is pure: the parser owns the detail text stream and the
// message manager, and hands their contents in.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

// Compile error codes: signed 32-bit, 0 is success. Several codes share a text (3 and
// 40, 42 and 43, 45 and 46); 134 has no text of its own and prints "Syntax" as every
// code outside 1..153 does.
enum eCompileError : std::int32_t {
  CE_NONE = 0,
  CE_SESSION_TERMINATED = 1,
  CE_EMPTY_TOKEN = 2,
  CE_INVALID_IDENTIFIER = 3,
  CE_COMPILE_ABORTED = 4,
  CE_LVAR_ILLEGAL_TYPE = 5,
  CE_REASSIGN_ARRAY = 6,
  CE_INVALID_EXPRESSION = 7,
  CE_POINTER_DEPTH_MISMATCH = 8,
  CE_MULTIPLE_INCREMENTS = 9,
  CE_MULTIPLE_DECREMENTS = 10,
  CE_PREINCREMENT_NEEDS_LVAR = 11,
  CE_PREDECREMENT_NEEDS_LVAR = 12,
  CE_INVALID_CHARACTER_TOKEN = 13,
  CE_ILLEGAL_DEREF = 14,
  CE_NOT_MULTI_DIMENSIONAL = 15,
  CE_ILLEGAL_BREAK = 16,
  CE_ILLEGAL_CONTINUE = 17,
  CE_SWITCH_NO_CASES = 18,
  CE_CASE_MISSING_COLON = 19,
  CE_CASE_OUTSIDE_SWITCH = 20,
  CE_ILLEGAL_CONSTANT = 21,
  CE_DEFAULT_ALREADY_DEFINED = 22,
  CE_FOR_MISSING_START_PAREN = 23,
  CE_FOR_MISSING_END_PAREN = 24,
  CE_INVALID_PREPROCESSOR_COMMAND = 25,
  CE_HELP_USAGE = 26,
  CE_INVALID_FUNCTION_NAME = 27,
  CE_INVALID_END_BRACE = 28,
  CE_MISSING_OPEN_BRACE = 29,
  CE_INVALID_DO_WHILE_END = 30,
  CE_TOO_MANY_DECIMALS = 31,
  CE_INVALID_ASSIGNMENT = 32,
  CE_OPEN_COMMENT = 33,
  CE_INVALID_QUOTED_STRING = 34,
  CE_INVALID_HEX_VALUE = 35,
  CE_INVALID_INTEGER_VALUE = 36,
  CE_INVALID_BOOLEAN_VALUE = 37,
  CE_INVALID_DOUBLE_VALUE = 38,
  CE_EXPECTING_SINGLE_CHARACTER = 39,
  CE_NO_STATEMENT_MATCHED = 40,
  CE_NO_PARENS = 41,
  CE_CALL_NEEDS_PARENS = 42,
  CE_CALL_NEEDS_PARENS_2 = 43,
  CE_NO_END_PAREN = 44,
  CE_CALL_NO_END_PAREN = 45,
  CE_CALL_NO_END_PAREN_2 = 46,
  CE_VARIABLE_NOT_FOUND = 47,
  CE_UNDEFINED_ERROR_HANDLER = 48,
  CE_EXPECTED_FUNCTION_DECLARATION = 49,
  CE_PARAMETER_LIST_TERMINATION = 50,
  CE_INVALID_PARAMETER_LIST = 51,
  CE_PARAMETER_LIST_START = 52,
  CE_UNRECOGNIZED_OR_MISSING_RETURN = 53,
  CE_INVALID_RETURN_EXPRESSION = 54,
  CE_INVALID_REPEAT_EXPRESSION = 55,
  CE_NO_END_BRACKET = 56,
  CE_NO_SEMICOLON = 57,
  CE_VOID_NOT_VALID = 58,
  CE_SYMBOL_EXISTS = 59,
  CE_OUT_OF_MEMORY = 60,
  CE_UNKNOWN_VARIABLE_TYPE = 61,
  CE_UNKNOWN_VALUE_TYPE = 62,
  CE_UNHANDLED_UNARY = 63,
  CE_UNHANDLED_BINARY = 64,
  CE_DOUBLE_LOGICAL_OR = 65,
  CE_DOUBLE_LOGICAL_AND = 66,
  CE_DOUBLE_BITWISE_OR = 67,
  CE_DOUBLE_BITWISE_XOR = 68,
  CE_DOUBLE_BITWISE_AND = 69,
  CE_DOUBLE_SHIFT = 70,
  CE_DOUBLE_MODULO = 71,
  CE_DOUBLE_UNARY = 72,
  CE_INVALID_POINTER_ASSIGNMENT = 73,
  CE_ILLEGAL_POINTER_DEREF = 74,
  CE_ILLEGAL_ASSIGNMENT_TYPE = 75,
  CE_POINTER_LOGICAL_OR = 76,
  CE_POINTER_LOGICAL_AND = 77,
  CE_POINTER_BITWISE_OR = 78,
  CE_POINTER_BITWISE_XOR = 79,
  CE_POINTER_BITWISE_AND = 80,
  CE_POINTER_SHIFT = 81,
  CE_POINTER_ADD_TWO = 82,
  CE_POINTER_MULTIPLICATION = 83,
  CE_POINTER_EXPONENT = 84,
  CE_POINTER_EQUALITY = 85,
  CE_POINTER_RELATIONAL = 86,
  CE_INVALID_POINTER_COMPARISON = 87,
  CE_ILLEGAL_EXPRESSION = 88,
  CE_FATAL_BINARY_TYPE = 89,
  CE_FATAL_UNARY_TYPE = 90,
  CE_FATAL_EXPRESSION = 91,
  CE_FATAL = 92,
  CE_NOT_CONVERTIBLE_TO_VALUE = 93,
  CE_ILLEGAL_INDEX_TYPE = 94,
  CE_VM_POPPED_BAD_TYPE = 95,
  CE_VM_ILLEGAL_COMMAND = 96,
  CE_ERROR_OPENING_SCRIPT = 97,
  CE_UNEXPECTED_FILE_ERROR = 98,
  CE_PLUGIN_NOT_FOUND = 99,
  CE_PLUGIN_NOT_INCLUDEABLE = 100,
  CE_PLUGIN_NOT_INTERFACE = 101,
  CE_PLUGIN_INVALID_COMMAND_LIST = 102,
  CE_PLUGIN_INVALID_VARIABLE_LIST = 103,
  CE_PLUGINS_UNAVAILABLE = 104,
  CE_TEST_ROUTINE_UNUSED = 105,
  CE_PLUGIN_NO_CALLBACK = 106,
  CE_INVALID_SCRIPT_FUNCTION = 107,
  CE_SCRIPT_FUNCTION_FOOTPRINT = 108,
  CE_INVALID_COMMAND_ARGUMENT = 109,
  CE_NO_DEFAULT_ARGUMENTS = 110,
  CE_INVALID_DEFAULT_ARGUMENT = 111,
  CE_ILLEGAL_FUNCTION_DECLARATION = 112,
  CE_INVALID_FUNCTION_ARGUMENT = 113,
  CE_NESTED_FUNCTION = 114,
  CE_ARRAY_ARGUMENT_NOT_EMPTY = 115,
  CE_STRUCT_POINTER = 116,
  CE_INVALID_STRUCT_DECLARATION = 117,
  CE_INVALID_STRUCT_ARGUMENT = 118,
  CE_PARAMETER_DEREF_MISMATCH = 119,
  CE_RUNTIME_VARIABLE = 120,
  CE_FUNCTION_ARGUMENTS_MISMATCH = 121,
  CE_FUNCTION_NOT_DEFINED = 122,
  CE_RUNTIME_FUNCTION_NOT_DEFINED = 123,
  CE_EXISTS_IN_PLUGIN = 124,
  CE_VOID_FUNCTION_ARGUMENT = 125,
  CE_VOID_FUNCTION_IN_EXPRESSION = 126,
  CE_ILLEGAL_CONSTANT_USE = 127,
  CE_EXISTS_AS_COMMAND = 128,
  CE_EXISTS_AS_CONSTANT = 129,
  CE_EXISTS_AS_VARIABLE = 130,
  CE_EXISTS_AS_FUNCTION = 131,
  CE_EXISTS_AS_TYPE = 132,
  CE_EXISTS_AS_STRUCT = 133,
  CE_SYNTAX = 134,
  CE_STRUCT_IN_FUNCTION = 135,
  CE_DUPLICATE_MACRO = 136,
  CE_INVALID_MACRO_IDENTIFIER = 137,
  CE_HANDLER_ARGUMENTS_MISMATCH = 138,
  CE_NOT_A_STRUCT = 139,
  CE_INVALID_DOT = 140,
  CE_INVALID_ARROW = 141,
  CE_INVALID_INDIRECTION = 142,
  CE_ASSIGNMENT_TO_FUNCTION = 143,
  CE_FUNCTION_IN_CLASS = 144,
  CE_SCRIPT_ABORTED = 145,
  CE_INVALID_CAST = 146,
  CE_SIZEOF_SYNTAX = 147,
  CE_SIZEOF_IDENTIFIER = 148,
  CE_REDEF_IN_FOR = 149,
  CE_REDEF_IN_STRUCT = 150,
  CE_SIZEOF_EXPRESSION = 151,
  CE_INVALID_SIZEOF = 152,
  CE_EXPECTED_CLOSE_PAREN = 153,
};

// Highest code with an entry in the text table.
inline constexpr std::int32_t kLastCompileError = CE_EXPECTED_CLOSE_PAREN;

// The file name the input reports for a delivered command.
inline constexpr std::string_view kCommandLineFileName = "Command Line";

// The fixed text of a code, without the blank and detail that messages add.
std::string_view compileErrorText(std::int32_t code);

// The text of a code as messages show it: the fixed text, one blank, then the detail
// text (so it ends in a blank when there is no detail).
std::string compileErrorMessage(std::int32_t code, std::string_view detail);

// The contents of a detail stream, leaving it empty for the next error.
std::string takeDetailText(std::ostringstream& detail);

// The compile error of a code-manager result code (0 stays 0; unknown codes are 92).
std::int32_t codeManagerResultToCompileError(std::int32_t result);

// Where a compile error was found and what was being read.
struct CompileErrorSite {
  std::string_view fileName;       // the scanner's current file, or "Command Line"
  std::int32_t line = 0;           // the line the scanner read last
  std::string_view tokenText;      // the current token's text
  std::string_view statementText;  // the scanner's line when the statement began
};

// The one or two global messages of a compile error report. `second` is empty when
// the report has only its first message (codes 4 and 26).
struct CompileErrorReport {
  std::string first;
  std::string second;
};

CompileErrorReport compileErrorReport(std::int32_t code, std::string_view detail, const CompileErrorSite& site);

// The single global message of a failed run.
std::string runErrorReport(std::int32_t code, std::string_view detail);
