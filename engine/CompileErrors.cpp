/*
 * Turns numeric compile and run errors into message text. A table indexed by error code supplies
 * the base text, compileErrorMessage adds the detail, and compileErrorReport and runErrorReport
 * wrap the result with the place of the error or a run-time ending. Code-manager results have
 * their own numbering and must first pass through codeManagerResultToCompileError: 4 there means
 * that a variable was not found, while entry 4 of the table says that the compile was aborted.
 * takeDetailText empties the stream that gathers details, so one error's detail does not leak into
 * the next.
 */
#include "engine/CompileErrors.h"

#include <array>

namespace {

// Stands at entries 0 and 134 and is also the answer for codes outside the table, so all of these
// read the same to the user.
constexpr std::string_view kSyntax = "Syntax";
// Shared by entries 3 and 40; the codes stay distinct although their text is the same.
constexpr std::string_view kInvalidIdentifier = "Invalid identifier";
// Used for entries 42 and 43, as the next text is for 45 and 46, so a change of wording reaches
// both codes of a pair.
constexpr std::string_view kCallNeedsParens = "Function calls must have paren's ()";
constexpr std::string_view kCallNoEndParen = "No end paren in function call found";

// Entry 26 is a help text and not an error; compileErrorReport therefore adds neither a place nor
// a token to it.
constexpr std::string_view kHelpUsage =
    "Try help <all, plugin name> <all, cmds, vars, const, eh>\n"
    "Ex:  help all          // List all plugins\n"
    "Ex:  help Global cmds  // Dump the commands in the Global plugin\n"
    "Ex:  help anat eh      // Dump the error handler info for the anat plugin\n"
    "Ex:  help all all      // Dump all everything associated with all plugins\n";

// Indexed by code; entry 0 stands for every code without a text.
constexpr std::array<std::string_view, kLastCompileError + 1> kTexts = {
    kSyntax,  // 0
    "Session terminated",
    "Attempted to parse empty token",
    kInvalidIdentifier,
    "Compile aborted by user",
    "LVAR is an illegal type for assignment",
    "Cannot reassign an array",
    "Invalid expression",
    "Pointer depth does not match",
    "Multiple ++'s are illegal",
    "Multiple --'s are illegal",  // 10
    "Must have LVAR for preincrement",
    "Must have LVAR for predecrement",
    "Invalid character token",
    "Illegal deref - not a pointer or array",
    "Not a multi-dimensional array",
    "Illegal use of break",
    "Illegal use of continue",
    "Switch defined with no cases",
    "Case or default statement missing :",
    "Switch statement missing for case or default statement",  // 20
    "Illegal constant value",
    "Default already defined for this switch",
    "for statement is missing starting paren",
    "for statement is missing ending paren",
    "Invalid preprocessor command",
    kHelpUsage,
    "Invalid function name",
    "Invalid end brace, command, or undeclared identifer",
    "Missing open brace, '{'",
    "Invalid do..while end",  // 30
    "Too many decimals parsed",
    "Invalid assignment",
    "No bounded comment end found",
    "Invalid quoted string",
    "Invalid hex value",
    "Invalid integer value",
    "Invalid boolean value",
    "Invalid double value",
    "Expecting single character",
    kInvalidIdentifier,  // 40
    "No paren's",
    kCallNeedsParens,
    kCallNeedsParens,
    "No end paren found",
    kCallNoEndParen,
    kCallNoEndParen,
    "Variable not found",
    "Undefined error handler",
    "Expected function declaration",
    "Invalid parameter list termination",  // 50
    "Invalid parameter list",
    "Invalid parameter list start",
    "Unrecognized variable or command, or missing return statement",
    "Invalid return expression",
    "Invalid repeat expression",
    "No end bracket found",
    "No semicolon found",
    "void is not valid in this context",
    "Symbol already exists",
    "Out of memory",  // 60
    "Unknown variable type",
    "Unknown value type",
    "Unhandled unary operation",
    "Unhandled binary operation",
    "Cannot perform logical OR on doubles",
    "Cannot perform logical AND on doubles",
    "Cannot perform bitwise OR on doubles",
    "Cannot perform bitwise XOR on doubles",
    "Cannot perform bitwise AND on doubles",
    "Cannot perform shift on doubles",  // 70
    "Cannot perform % on doubles",
    "Cannot perform unary on doubles",
    "Invalid pointer assignment",
    "Illegal pointer deref",
    "Illegal assignment type",
    "Cannot perform logical OR on pointers",
    "Cannot perform logical AND on pointers",
    "Cannot perform bitwise OR on pointers",
    "Cannot perform bitwise XOR on pointers",
    "Cannot perform bitwise AND on pointers",  // 80
    "Cannot perform shift on pointers",
    "Cannot perform bitwise ADD on two pointers",
    "Cannot perform multiplication on pointers",
    "Cannot perform exponent on pointers",
    "Cannot perform equality on pointers",
    "Cannot perform relational operators on pointers",
    "Invalid pointer comparison.  If using 0, you should use NULL.",
    "Illegal expression",
    "Fatal binary type",
    "Fatal unary type",  // 90
    "Fatal expression",
    "Fatal",
    "Type cannot be converted to a value",
    "Illegal type for index",
    "VM Popped a bad type",
    "VM Attempted to execute an illegal command",
    "Error opening script",
    "Unexpected file error",
    "PlugIn not found",
    "PlugIn not includeable",  // 100
    "PlugIn is not an interface",
    "Invalid command list in PlugIn",
    "Invalid variable list in PlugIn",
    "Unable to access PlugIns",
    "No PlugIn made use of TestRoutine",
    "PlugIn missing mechanism for script Function Callback",
    "Invalid script function specified",
    "Specified script function has incorrect footprint",
    "Invalid command argument",
    "Default arguments not available",  // 110
    "Invalid default argument",
    "Illegal function declaration",
    "Invalid argument in function",
    "Cannot nest functions",
    "Array arguments in function declarations must be empty",
    "Structs/Classes do not yet support pointers",
    "Invalid struct/class declaration - missing semi-colon?",
    "Invalid argument in struct/class",
    "Function parameter dereference mismatch\n"
    "Did you mean to use NULL instead of 0, or are you missing an '*' or '&'?\n",
    "Cannot define runtime variables",  // 120
    "Function arguments don't match previous definition",
    "Function declared but not defined:  ",
    "Function declared but not defined",
    "Command/Variable already exists in a plugin",
    "User tried to use a function that returns void as an argument",
    "Illegal use of void function in an expression",
    "Illegal use of constant - Constant cannot be used outside of an expression",
    "Identifier already exists as a plug in command",
    "Identifier already exists as a constant",
    "Identifier already exists as a variable",  // 130
    "Identifier already exists as a user function",
    "Identifier already exists as a defined type",
    "Identifier already exists as a struct type",
    kSyntax,
    "Cannot declare a struct within a function",
    "Duplicate macro name already exists",
    "Invalid macro identifier",
    "Arguments don't match on error handler with user function",
    "Variable is not a struct.",
    "Invalid use of \".\" operator.  Try the \"->\" operator.",  // 140
    "Invalid use of \"->\" operator.  Try the \".\" operator.",
    "Invalid indirection - cannot get value from non-value var",
    "Do not allow assignments to functions",
    "Do not allow functions in classes...yet...",
    "Script aborted",
    "Invalid Cast",
    "Invalid syntax for sizeof.",
    "Invalid identifier in sizeof.",
    "redef not allowed in a for loop",
    "redef not allowed in a struct",  // 150
    "sizeof not supported on expressions",
    "Invalid sizeof expression",
    "Unexpected delimiter - expected ')'",
};

// Every code has a text and the table ends at the last code.
static_assert([] {
  // Array elements without an initialiser become empty views. A forgotten text, or a missing comma
  // that joins two literals into one, therefore leaves an empty entry at the end and stops the
  // build.
  for (std::string_view text : kTexts)
    if (text.empty()) return false;
  // Ties the last code to its text. Whoever adds a code at the end must raise kLastCompileError,
  // add the text and change this comparison together; a text inserted in the middle would shift
  // the meaning of every later code.
  return kTexts[kLastCompileError] == "Unexpected delimiter - expected ')'";
}());

}  // namespace

// The view refers to a string literal, so callers may keep it for the life of the program.
std::string_view compileErrorText(std::int32_t code) {
  // Negative codes are caught before the cast to an unsigned index, which would turn them into
  // huge values. Code 154 is one past the end and also gives the syntax text.
  if (code < 1 || code > kLastCompileError) return kSyntax;
  return kTexts[static_cast<std::size_t>(code)];
}

// The separating space is added even when detail is empty, so code 47 gives "Variable not found "
// alone and "Variable not found x" with the detail x.
std::string compileErrorMessage(std::int32_t code, std::string_view detail) {
  std::string text(compileErrorText(code));
  text += ' ';
  text += detail;
  return text;
}

// Reads the gathered detail and leaves the stream ready for the next error; a second call straight
// afterwards returns an empty string.
std::string takeDetailText(std::ostringstream& detail) {
  std::string text = detail.str();
  // str() replaces the contents but leaves the stream's state flags alone, and clear() resets only
  // those flags, so both calls are needed for a full reset.
  detail.str(std::string());
  detail.clear();
  return text;
}

// Works on the plain numbers, some of which, such as 1, 2 and 6, have no name in the code
// manager's result list. The translation loses detail, since several results can share one compile
// error.
std::int32_t codeManagerResultToCompileError(std::int32_t result) {
  switch (result) {
    case 0: return CE_NONE;
    case 1: return CE_VOID_NOT_VALID;
    case 2: return CE_SYMBOL_EXISTS;
    case 3: return CE_UNDEFINED_ERROR_HANDLER;
    // The code manager uses 4 for variables, functions and structures alike, so a missing
    // structure member also ends up as a variable that was not found.
    case 4: return CE_VARIABLE_NOT_FOUND;
    case 5: return CE_OUT_OF_MEMORY;
    case 6: return CE_NOT_CONVERTIBLE_TO_VALUE;
    case 7: return CE_UNKNOWN_VARIABLE_TYPE;
    case 8: return CE_UNKNOWN_VALUE_TYPE;
    case 9: return CE_UNHANDLED_UNARY;
    case 10: return CE_UNHANDLED_BINARY;
    case 11: return CE_ILLEGAL_ASSIGNMENT_TYPE;
    case 12: return CE_FATAL_BINARY_TYPE;
    case 13: return CE_FATAL_UNARY_TYPE;
    case 15: return CE_VM_POPPED_BAD_TYPE;
    case 16: return CE_VM_ILLEGAL_COMMAND;
    case 17: return CE_PLUGIN_NOT_FOUND;
    // These two results share one compile error, so the plug-in manager's 3 and 4, which both
    // arrive as 18, are reported as a plug-in that cannot be included.
    case 18:
    case 19: return CE_PLUGIN_NOT_INCLUDEABLE;
    case 20: return CE_PLUGIN_INVALID_COMMAND_LIST;
    case 21: return CE_PLUGIN_INVALID_VARIABLE_LIST;
    case 22: return CE_TEST_ROUTINE_UNUSED;
    case 23: return CE_PLUGINS_UNAVAILABLE;
    case 24: return CE_PLUGIN_NO_CALLBACK;
    case 25: return CE_INVALID_SCRIPT_FUNCTION;
    case 26: return CE_SCRIPT_FUNCTION_FOOTPRINT;
    case 29: return CE_STRUCT_IN_FUNCTION;
    case 33: return CE_EXISTS_IN_PLUGIN;
    case 34: return CE_FUNCTION_ARGUMENTS_MISMATCH;
    case 36: return CE_FUNCTION_NOT_DEFINED;
    case 37: return CE_RUNTIME_FUNCTION_NOT_DEFINED;
    case 38: return CE_HANDLER_ARGUMENTS_MISMATCH;
    // An aborted run arrives here as 39, made from virtual-machine result 13 by mapRunResult, and
    // runErrorReport then gives it a sentence of its own.
    case 39: return CE_SCRIPT_ABORTED;
    case 40: return CE_SESSION_TERMINATED;
    // Named results such as CM_STRUCT_NOT_FOUND (31) end here too. To tell them apart, look at the
    // code-manager result itself with codeManagerResultName before it is translated.
    default: return CE_FATAL;  // 14, 27, 28, 30, 31, 32, 35 and anything unknown
  }
}

CompileErrorReport compileErrorReport(std::int32_t code, std::string_view detail, const CompileErrorSite& site) {
  CompileErrorReport report;
  const bool usage = code == CE_HELP_USAGE;
  const bool aborted = code == CE_COMPILE_ABORTED;

  report.first = "\n";
  report.first += compileErrorMessage(code, detail);
  // Input typed on the command line has no useful file or line, so a fixed remark replaces them.
  // An abort gets this remark as well; only the usage text goes without it.
  if (site.fileName == kCommandLineFileName) {
    if (!usage) report.first += " - Error from command line.\n";
  } else if (!usage && !aborted) {
    report.first += "\nFile:  ";
    report.first += site.fileName;
    report.first += "\tLine #:  ";
    report.first += std::to_string(site.line);
    report.first += "\n";
  }

  // The usage text and an abort say all there is to say in the first message.
  if (usage || aborted) return report;

  // This token text serves as the end-of-input mark, so neither it nor the statement is quoted.
  if (site.tokenText == "execute") {
    // The statement ran into the end of the input.
    report.second = "Statement:  Unexpected end of file\n";
  } else {
    report.second = "Error token:  ";
    report.second += site.tokenText;
    report.second += "\tStatement:  ";
    report.second += site.statementText;
    report.second += "\n";
  }
  return report;
}

// Run-time errors carry no file, line or token, only the message and a closing remark: entry 95
// with detail x reads "VM Popped a bad type x runtime error."
std::string runErrorReport(std::int32_t code, std::string_view detail) {
  // An abort is not presented as a run-time error: the sentence is fixed, and any detail passed in
  // is dropped.
  if (code == CE_SCRIPT_ABORTED) return "Script terminated by user or other session.\n";
  std::string text = compileErrorMessage(code, detail);
  text += " runtime error.\n";
  return text;
}

