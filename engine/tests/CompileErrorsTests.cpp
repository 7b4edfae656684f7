/*
 * Checks the text side of error handling: turning a code into its message, adding detail, mapping
 * code manager results to compile error codes, and laying out the final compile and run reports.
 * The expected message list is the base, and the report cases borrow the long usage text from it
 * rather than repeating it. Later tests build on earlier ones, since a report is a message plus a
 * location or a suffix, so a wrong text usually shows up in several tests at once. Comparisons are
 * exact, so blanks, tabs and newlines are part of what is fixed here.
 */
#include "engine/CompileErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The texts of every code, written out independently of the table in the engine.
const std::vector<std::pair<std::int32_t, std::string>>& expectedTexts() {
  // Built once on the first call and then shared by reference, so callers may keep references into
  // it. Entries must stay in code order without gaps, because code n is read at position n - 1.
  // Some texts occur under two codes, such as 3 and 40 or 42 and 43, so a text does not identify
  // its code. Trailing characters count too: 26 and 119 end in a newline, and 122 ends in a colon
  // and two blanks where 123 has neither.
  static const std::vector<std::pair<std::int32_t, std::string>> texts = {
      {1, "Session terminated"},
      {2, "Attempted to parse empty token"},
      {3, "Invalid identifier"},
      {4, "Compile aborted by user"},
      {5, "LVAR is an illegal type for assignment"},
      {6, "Cannot reassign an array"},
      {7, "Invalid expression"},
      {8, "Pointer depth does not match"},
      {9, "Multiple ++'s are illegal"},
      {10, "Multiple --'s are illegal"},
      {11, "Must have LVAR for preincrement"},
      {12, "Must have LVAR for predecrement"},
      {13, "Invalid character token"},
      {14, "Illegal deref - not a pointer or array"},
      {15, "Not a multi-dimensional array"},
      {16, "Illegal use of break"},
      {17, "Illegal use of continue"},
      {18, "Switch defined with no cases"},
      {19, "Case or default statement missing :"},
      {20, "Switch statement missing for case or default statement"},
      {21, "Illegal constant value"},
      {22, "Default already defined for this switch"},
      {23, "for statement is missing starting paren"},
      {24, "for statement is missing ending paren"},
      {25, "Invalid preprocessor command"},
      {26,
       "Try help <all, plugin name> <all, cmds, vars, const, eh>\n"
       "Ex:  help all          // List all plugins\n"
       "Ex:  help Global cmds  // Dump the commands in the Global plugin\n"
       "Ex:  help anat eh      // Dump the error handler info for the anat plugin\n"
       "Ex:  help all all      // Dump all everything associated with all plugins\n"},
      {27, "Invalid function name"},
      {28, "Invalid end brace, command, or undeclared identifer"},
      {29, "Missing open brace, '{'"},
      {30, "Invalid do..while end"},
      {31, "Too many decimals parsed"},
      {32, "Invalid assignment"},
      {33, "No bounded comment end found"},
      {34, "Invalid quoted string"},
      {35, "Invalid hex value"},
      {36, "Invalid integer value"},
      {37, "Invalid boolean value"},
      {38, "Invalid double value"},
      {39, "Expecting single character"},
      {40, "Invalid identifier"},
      {41, "No paren's"},
      {42, "Function calls must have paren's ()"},
      {43, "Function calls must have paren's ()"},
      {44, "No end paren found"},
      {45, "No end paren in function call found"},
      {46, "No end paren in function call found"},
      {47, "Variable not found"},
      {48, "Undefined error handler"},
      {49, "Expected function declaration"},
      {50, "Invalid parameter list termination"},
      {51, "Invalid parameter list"},
      {52, "Invalid parameter list start"},
      {53, "Unrecognized variable or command, or missing return statement"},
      {54, "Invalid return expression"},
      {55, "Invalid repeat expression"},
      {56, "No end bracket found"},
      {57, "No semicolon found"},
      {58, "void is not valid in this context"},
      {59, "Symbol already exists"},
      {60, "Out of memory"},
      {61, "Unknown variable type"},
      {62, "Unknown value type"},
      {63, "Unhandled unary operation"},
      {64, "Unhandled binary operation"},
      {65, "Cannot perform logical OR on doubles"},
      {66, "Cannot perform logical AND on doubles"},
      {67, "Cannot perform bitwise OR on doubles"},
      {68, "Cannot perform bitwise XOR on doubles"},
      {69, "Cannot perform bitwise AND on doubles"},
      {70, "Cannot perform shift on doubles"},
      {71, "Cannot perform % on doubles"},
      {72, "Cannot perform unary on doubles"},
      {73, "Invalid pointer assignment"},
      {74, "Illegal pointer deref"},
      {75, "Illegal assignment type"},
      {76, "Cannot perform logical OR on pointers"},
      {77, "Cannot perform logical AND on pointers"},
      {78, "Cannot perform bitwise OR on pointers"},
      {79, "Cannot perform bitwise XOR on pointers"},
      {80, "Cannot perform bitwise AND on pointers"},
      {81, "Cannot perform shift on pointers"},
      {82, "Cannot perform bitwise ADD on two pointers"},
      {83, "Cannot perform multiplication on pointers"},
      {84, "Cannot perform exponent on pointers"},
      {85, "Cannot perform equality on pointers"},
      {86, "Cannot perform relational operators on pointers"},
      {87, "Invalid pointer comparison.  If using 0, you should use NULL."},
      {88, "Illegal expression"},
      {89, "Fatal binary type"},
      {90, "Fatal unary type"},
      {91, "Fatal expression"},
      {92, "Fatal"},
      {93, "Type cannot be converted to a value"},
      {94, "Illegal type for index"},
      {95, "VM Popped a bad type"},
      {96, "VM Attempted to execute an illegal command"},
      {97, "Error opening script"},
      {98, "Unexpected file error"},
      {99, "PlugIn not found"},
      {100, "PlugIn not includeable"},
      {101, "PlugIn is not an interface"},
      {102, "Invalid command list in PlugIn"},
      {103, "Invalid variable list in PlugIn"},
      {104, "Unable to access PlugIns"},
      {105, "No PlugIn made use of TestRoutine"},
      {106, "PlugIn missing mechanism for script Function Callback"},
      {107, "Invalid script function specified"},
      {108, "Specified script function has incorrect footprint"},
      {109, "Invalid command argument"},
      {110, "Default arguments not available"},
      {111, "Invalid default argument"},
      {112, "Illegal function declaration"},
      {113, "Invalid argument in function"},
      {114, "Cannot nest functions"},
      {115, "Array arguments in function declarations must be empty"},
      {116, "Structs/Classes do not yet support pointers"},
      {117, "Invalid struct/class declaration - missing semi-colon?"},
      {118, "Invalid argument in struct/class"},
      {119, "Function parameter dereference mismatch\nDid you mean to use NULL instead of 0, or are you missing an '*' or '&'?\n"},
      {120, "Cannot define runtime variables"},
      {121, "Function arguments don't match previous definition"},
      {122, "Function declared but not defined:  "},
      {123, "Function declared but not defined"},
      {124, "Command/Variable already exists in a plugin"},
      {125, "User tried to use a function that returns void as an argument"},
      {126, "Illegal use of void function in an expression"},
      {127, "Illegal use of constant - Constant cannot be used outside of an expression"},
      {128, "Identifier already exists as a plug in command"},
      {129, "Identifier already exists as a constant"},
      {130, "Identifier already exists as a variable"},
      {131, "Identifier already exists as a user function"},
      {132, "Identifier already exists as a defined type"},
      {133, "Identifier already exists as a struct type"},
      {134, "Syntax"},
      {135, "Cannot declare a struct within a function"},
      {136, "Duplicate macro name already exists"},
      {137, "Invalid macro identifier"},
      {138, "Arguments don't match on error handler with user function"},
      {139, "Variable is not a struct."},
      {140, "Invalid use of \".\" operator.  Try the \"->\" operator."},
      {141, "Invalid use of \"->\" operator.  Try the \".\" operator."},
      {142, "Invalid indirection - cannot get value from non-value var"},
      {143, "Do not allow assignments to functions"},
      {144, "Do not allow functions in classes...yet..."},
      {145, "Script aborted"},
      {146, "Invalid Cast"},
      {147, "Invalid syntax for sizeof."},
      {148, "Invalid identifier in sizeof."},
      {149, "redef not allowed in a for loop"},
      {150, "redef not allowed in a struct"},
      {151, "sizeof not supported on expressions"},
      {152, "Invalid sizeof expression"},
      {153, "Unexpected delimiter - expected ')'"},
  };
  return texts;
}

// Walks the list by position and looks up each code, so a changed, dropped or swapped text is
// reported with the code it belongs to.
TEST(CompileErrorText, EveryCodeHasItsExactText) {
  const auto& texts = expectedTexts();
  // A new code needs both an entry in the list and a new count here. The assertion stops the test,
  // since a short list would otherwise pass while leaving codes unchecked.
  ASSERT_EQ(texts.size(), 153u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& [code, text] = texts[i];
    // Guards the list itself: position 0 must hold code 1 and position 152 must hold code 153. A
    // gap or swap stops the test here, because direct indexing elsewhere would then pick the wrong
    // text.
    ASSERT_EQ(code, static_cast<std::int32_t>(i + 1));
    // A mismatch does not end the loop, so one run shows every text that differs.
    EXPECT_EQ(std::string(compileErrorText(code)), text) << "code " << code;
  }
}

// Code 134 has "Syntax" as its own text, and codes outside 1 to 153 fall back to the same word.
// The lookup therefore gives a printable text for unknown codes instead of an empty one.
TEST(CompileErrorText, CodesWithoutTextPrintSyntax) {
  // 0 and 154 are the nearest values on either side of the valid range. The two extremes matter
  // because a lookup that computed code - 1 before checking the range would overflow on the
  // smallest value.
  for (std::int32_t code : {134, 0, -1, 154, 200, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()})
    EXPECT_EQ(compileErrorText(code), "Syntax") << code;
}

// The names the parsers use must carry the numbers their texts belong to.
TEST(CompileErrorText, NamedCodesMatchTheirTexts) {
  // The check goes through the text, not the number. Where a text is shared, as with "Invalid
  // identifier" for codes 3 and 40, it accepts either number, and "Syntax" also matches any code
  // without a text. The views point at string literals, which live for the whole program.
  const std::vector<std::pair<std::int32_t, std::string_view>> named = {
      {CE_SESSION_TERMINATED, "Session terminated"},
      {CE_INVALID_IDENTIFIER, "Invalid identifier"},
      {CE_COMPILE_ABORTED, "Compile aborted by user"},
      {CE_ILLEGAL_BREAK, "Illegal use of break"},
      {CE_SWITCH_NO_CASES, "Switch defined with no cases"},
      {CE_INVALID_END_BRACE, "Invalid end brace, command, or undeclared identifer"},
      {CE_NO_STATEMENT_MATCHED, "Invalid identifier"},
      {CE_NO_SEMICOLON, "No semicolon found"},
      {CE_ILLEGAL_EXPRESSION, "Illegal expression"},
      {CE_FATAL, "Fatal"},
      {CE_ERROR_OPENING_SCRIPT, "Error opening script"},
      {CE_FUNCTION_NOT_DEFINED, "Function declared but not defined:  "},
      {CE_ILLEGAL_CONSTANT_USE, "Illegal use of constant - Constant cannot be used outside of an expression"},
      {CE_SYNTAX, "Syntax"},
      {CE_DUPLICATE_MACRO, "Duplicate macro name already exists"},
      {CE_INVALID_INDIRECTION, "Invalid indirection - cannot get value from non-value var"},
      {CE_SCRIPT_ABORTED, "Script aborted"},
      {CE_REDEF_IN_FOR, "redef not allowed in a for loop"},
      {CE_EXPECTED_CLOSE_PAREN, "Unexpected delimiter - expected ')'"},
  };
  for (const auto& [code, text] : named) EXPECT_EQ(compileErrorText(code), text) << code;
}

// The message is the code's text, one blank, then the detail.
TEST(CompileErrorMessage, AppendsBlankAndDetail) {
  // The blank is added even when the detail is empty, so the result ends in a blank. The report
  // texts further down depend on this.
  EXPECT_EQ(compileErrorMessage(CE_NO_SEMICOLON, ""), "No semicolon found ");
  EXPECT_EQ(compileErrorMessage(CE_NO_SEMICOLON, "x = 1"), "No semicolon found x = 1");
  // An unknown code still keeps its detail: 500 falls back to "Syntax" and "arg 2" follows it.
  EXPECT_EQ(compileErrorMessage(500, "arg 2"), "Syntax arg 2");
}

// Taking the text also clears the stream, so one stream can serve successive errors without the
// detail of one leaking into the next.
TEST(CompileErrorMessage, DetailStreamIsEmptiedForTheNextError) {
  std::ostringstream detail;
  detail << "argument " << 3;
  EXPECT_EQ(takeDetailText(detail), "argument 3");
  // The second take finds nothing, which shows that the first one removed the text and did not
  // just copy it.
  EXPECT_EQ(takeDetailText(detail), "");
  // The stream must remain writable after being emptied, and new text must start at the beginning
  // with nothing left in front of it.
  detail << "next";
  EXPECT_EQ(takeDetailText(detail), "next");
}

// Pins the translation from the code manager's own result numbers to compile error codes. Result 0
// stays 0, and several results may share one error, as 18 and 19 both give 100.
TEST(CodeManagerResult, MapsEveryResultCode) {
  // Error 92, "Fatal", is the listed answer for results such as 14, 27 and 35, and is also what
  // numbers outside the table give.
  const std::map<std::int32_t, std::int32_t> expected = {
      {0, 0},    {1, 58},   {2, 59},   {3, 48},   {4, 47},   {5, 60},   {6, 93},
      {7, 61},   {8, 62},   {9, 63},   {10, 64},  {11, 75},  {12, 89},  {13, 90},
      {14, 92},  {15, 95},  {16, 96},  {17, 99},  {18, 100}, {19, 100}, {20, 102},
      {21, 103}, {22, 105}, {23, 104}, {24, 106}, {25, 107}, {26, 108}, {27, 92},
      {28, 92},  {29, 135}, {30, 92},  {31, 92},  {32, 92},  {33, 124}, {34, 121},
      {35, 92},  {36, 122}, {37, 123}, {38, 138}, {39, 145}, {40, 1},
  };
  // A map silently drops a repeated key, so 41 entries confirm that no result number was typed
  // twice. With the keys 0 to 40 this covers the range without a gap.
  ASSERT_EQ(expected.size(), 41u);
  for (const auto& [result, error] : expected)
    EXPECT_EQ(codeManagerResultToCompileError(result), error) << "result " << result;
  // -1 and 41 lie just outside the table on either side. Unknown results must become 92 and not 0,
  // which is the value that result 0 maps to.
  for (std::int32_t result : {-1, 41, 1000, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()})
    EXPECT_EQ(codeManagerResultToCompileError(result), 92) << "result " << result;
}

// One row of the report table: the inputs of a report followed by the two strings expected back.
// Rows are filled by position, so reordering the members means reordering each row, and
// neighbouring strings could be swapped without a compile error.
struct ReportCase {
  const char* name;
  std::int32_t code;
  std::string detail;
  // The value "Command Line" selects the command line layout; the other rows hold a path, which is
  // printed as given.
  std::string fileName;
  // Printed only in the file layout; command line rows pass 0 and it does not appear in their
  // output.
  std::int32_t line;
  // The token "execute" marks the end of input and replaces the token and statement output with an
  // end of file notice.
  std::string token;
  std::string statement;
  // The message part, starting with a newline and carrying the location or the command line suffix
  // where one applies.
  std::string first;
  // The token and statement part, empty for usage text and aborts.
  std::string second;
};

// Crosses the two layouts, file and command line, with the special cases: end of input, usage
// text, abort, unknown code and empty fields.
TEST(CompileErrorReportFormat, Cases) {
  // Position 25 holds code 26. Its text already ends in a newline, and the report adds the usual
  // blank after it.
  const std::string usage = expectedTexts()[25].second;
  // In the first row, code 57 without detail gives "No semicolon found " and then the file line.
  // The statement "  x = 1" keeps its two leading blanks, so four blanks follow "Statement:". On
  // the command line the suffix brings its own blank, so an empty detail leaves two before the
  // dash and "zz" leaves one. Usage text drops location and suffix in both layouts, whereas an
  // abort drops only the file line and keeps the command line suffix.
  const std::vector<ReportCase> cases = {
      {"script file, no detail", 57, "", "/home/qa/tests/spin.qx", 12, "}", "  x = 1",
       "\nNo semicolon found \nFile:  /home/qa/tests/spin.qx\tLine #:  12\n",
       "Error token:  }\tStatement:    x = 1\n"},
      {"script file, detail", 109, "(argument 2)", "/s/a.qx", 7, "foo", "foo(1, x);",
       "\nInvalid command argument (argument 2)\nFile:  /s/a.qx\tLine #:  7\n",
       "Error token:  foo\tStatement:  foo(1, x);\n"},
      {"command line, no detail", 57, "", "Command Line", 0, "y", "x = 1 y = 2",
       "\nNo semicolon found  - Error from command line.\n", "Error token:  y\tStatement:  x = 1 y = 2\n"},
      {"command line, detail", 47, "zz", "Command Line", 0, "zz", "zz = 3;",
       "\nVariable not found zz - Error from command line.\n", "Error token:  zz\tStatement:  zz = 3;\n"},
      {"end of input in a file", 28, "", "/s/b.qx", 40, "execute", "while (1) {",
       "\nInvalid end brace, command, or undeclared identifer \nFile:  /s/b.qx\tLine #:  40\n",
       "Statement:  Unexpected end of file\n"},
      {"end of input on the command line", 57, "", "Command Line", 0, "execute", "x = 1",
       "\nNo semicolon found  - Error from command line.\n", "Statement:  Unexpected end of file\n"},
      {"usage text from a file", 26, "", "/s/c.qx", 3, "help", "help x y z;", "\n" + usage + " ", ""},
      {"usage text from the command line", 26, "", "Command Line", 0, "help", "help x y z;", "\n" + usage + " ",
       ""},
      {"abort in a file", 4, "", "/s/d.qx", 9, "x", "x = 1;", "\nCompile aborted by user ", ""},
      {"abort on the command line", 4, "", "Command Line", 0, "x", "x = 1;",
       "\nCompile aborted by user  - Error from command line.\n", ""},
      {"code without text", 200, "", "/s/e.qx", 1, "t", "t", "\nSyntax \nFile:  /s/e.qx\tLine #:  1\n",
       "Error token:  t\tStatement:  t\n"},
      {"empty token and statement", 3, "", "/s/f.qx", 2, "", "", "\nInvalid identifier \nFile:  /s/f.qx\tLine #:  2\n",
       "Error token:  \tStatement:  \n"},
  };
  for (const ReportCase& c : cases) {
    // Filled by position: file name, line, token, statement. Code and detail are passed separately
    // because they describe the error, not the place.
    const CompileErrorSite site{c.fileName, c.line, c.token, c.statement};
    const CompileErrorReport report = compileErrorReport(c.code, c.detail, site);
    // Both halves are checked without stopping, and the row name tells which case failed.
    EXPECT_EQ(report.first, c.first) << c.name;
    EXPECT_EQ(report.second, c.second) << c.name;
  }
}

// Run reports carry no file, line or token: they are the message followed by " runtime error." and
// a newline.
TEST(RunErrorReportFormat, Cases) {
  // An empty detail leaves two blanks, one from the message and one from the suffix.
  EXPECT_EQ(runErrorReport(95, ""), "VM Popped a bad type  runtime error.\n");
  EXPECT_EQ(runErrorReport(95, "in foo"), "VM Popped a bad type in foo runtime error.\n");
  EXPECT_EQ(runErrorReport(92, ""), "Fatal  runtime error.\n");
  // Codes without a text go through the same "Syntax" fallback as compile errors, and the detail
  // is kept.
  EXPECT_EQ(runErrorReport(1000, "d"), "Syntax d runtime error.\n");
  // An abort has its own text and takes no detail.
  EXPECT_EQ(runErrorReport(145, ""), "Script terminated by user or other session.\n");
  EXPECT_EQ(runErrorReport(145, "ignored"), "Script terminated by user or other session.\n");
  // The code manager's abort result reaches the same text through the mapping.
  EXPECT_EQ(runErrorReport(codeManagerResultToCompileError(39), ""),
            "Script terminated by user or other session.\n");
  // Follows both steps: result 15 maps to error 95, whose text is then joined with the detail "x".
  EXPECT_EQ(runErrorReport(codeManagerResultToCompileError(15), "x"), "VM Popped a bad type x runtime error.\n");
}

}  // namespace
