/*
 * Feeds script text to the parser and checks the returned code, the messages and, where a virtual
 * machine is present, the values left in variables. The fixtures hook an input engine and a
 * message manager into a context before building the parser; command() then delivers one text and
 * makes one run() pass. ParserTest adds a fake plug-in lookup and looks at compiling and linking,
 * while ParserRunTest swaps in a code manager with a session so that code really runs. Declared
 * names outlive a command, so many tests declare in one command and use the names in the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/CompileErrors.h"
#include "engine/InputEngine.h"
#include "engine/MessageManager.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/CaptureMessages.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/PlugInLookup.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachine.h"

namespace {

class Messages : public CaptureMessages {
 public:
  // Keeps every call as its own entry, so tests can check how a report is split, and passes the
  // text on so that the joined text in global is filled as well.
  int globalMessage(const char* text) override {
    globalCalls.emplace_back(text);
    return CaptureMessages::globalMessage(text);
  }
  void debugText(std::string text) override { debug.push_back(std::move(text)); }
  void clearInfoList(std::int32_t list) override { clearedLists.push_back(list); }
  void showHelp(std::int32_t, const char* topic) override { helpTopics.emplace_back(topic); }

  std::vector<std::string> globalCalls;
  std::vector<std::string> debug;
  std::vector<std::int32_t> clearedLists;
  std::vector<std::string> helpTopics;
};

// An input engine that can set the parser's abort flag when it hands out a given
// line, as an abort request from another thread would at that moment.
class AbortingInput : public InputEngine {
 public:
  void setClearsAbortOnDelivery(bool value) { clearsAbortOnDelivery_ = value; }
  // The flag goes up after the line has been fetched but before the parser gets it. The match is
  // against the whole line; with no parser or an empty abortAt this is a plain getLine.
  int getLine(std::string& line) override {
    const int result = InputEngine::getLine(line);
    if (parser != nullptr && !abortAt.empty() && line == abortAt) parser->setAbortFlag(true);
    return result;
  }
  // Not owned. The fixture sets it once the parser exists, and no abort is raised while it is
  // null.
  Parser* parser = nullptr;
  std::string abortAt;
};

class FixturePlugIn : public PlugInBase {
 public:
  FixturePlugIn() : PlugInBase("test/Fixture", "statement parser fixture", 1, 0) {}
};

constexpr ParameterDescriptor kOneInt[] = {{"a", kTypeInt32, kKindScalar, 0, nullptr}};

// One plug-in command "cmd" (int32 cmd(int32 a)) and one constant "K1".
class FakePlugIns : public PlugInLookup {
 public:
  // Knows no variables: the entry is set to null and a nonzero code is returned, so the variables
  // in these tests come from the scripts.
  int findVariable(const std::string&, VariableEntry*& entry, bool) override {
    entry = nullptr;
    return 8;
  }
  int checkHandlerPrototype(const std::string&, const FunctionRecord&, bool) override { return 0; }
  int use(const std::string&) override { return 0; }
  int findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& owner, bool) override {
    if (name != "cmd") return 7;
    // Resets the caller's record first, so nothing from an earlier lookup survives in fields not
    // set here.
    out = CommandDescriptor{};
    out.name = "cmd";
    out.id = 1;
    out.returnType = kTypeInt32;
    out.parameters = kOneInt;
    out.parameterCount = 1;
    out.requiredArguments = -1;
    out.owner = &plugIn;
    owner = &plugIn;
    return 0;
  }
  int findConstant(const std::string& name, std::uint32_t& value, bool) override {
    value = name == "K1" ? 7 : 0;
    return name == "K1" ? 0 : 9;
  }
  // The descriptors handed out point at this member, so the lookup has to outlive whatever keeps
  // them.
  FixturePlugIn plugIn;
};

class ParserTest : public testing::Test {
 protected:
  // The engine and message manager are in the context before the parser is built, and the parser's
  // code manager gets the lookup before the first command.
  ParserTest() : context_(1u) {
    context_->setInputEngine(&input_);
    context_->setMessageManager(&messages_);
    parser_ = std::make_unique<Parser>();
    input_.parser = parser_.get();
    parser_->codeManager().setPlugInLookup(&plugIns_);
  }
  ~ParserTest() override {
    // The parser goes first, while the context is still complete. Then the context drops its
    // pointers to input_ and messages_, which are members destroyed before context_ and would
    // otherwise be left dangling in it.
    parser_.reset();
    context_->setInputEngine(nullptr);
    context_->setMessageManager(nullptr);
  }

  // Delivers one command and runs one pass of the compile loop.
  int command(const std::string& text) {
    // The result is 0 for success, a compile or run error code, or 1 after "terminate".
    input_.deliver(text);
    return parser_->run();
  }

  // A script file in a fresh folder; returns its absolute path.
  std::string writeScript(const std::string& name, const std::string& text) {
    // The folder is made on the first call, so tests without script files create none; later files
    // share it.
    if (!dir_) dir_.emplace("zkv_parser");
    const std::filesystem::path path = *dir_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // parser opens it.
    std::ofstream(path) << text;
    return std::filesystem::absolute(path).string();
  }

  RefCountPtr<Threadleton> context_;
  Messages messages_;
  AbortingInput input_;
  FakePlugIns plugIns_;
  std::unique_ptr<Parser> parser_;
  std::optional<zkvtest::ScratchFolder> dir_;
};

// ---- compile error codes --------------------------------------------------------------

struct ErrorCase {
  const char* setup;  // compiled first, must succeed (may be empty)
  const char* text;
  int code;
};

class ParserErrorTest : public ParserTest, public testing::WithParamInterface<ErrorCase> {};

// Runs one table row: an optional setup that must compile, then the text with its expected code,
// then checks that no loop, switch or function state is left over.
TEST_P(ParserErrorTest, ReportsCode) {
  const ErrorCase& c = GetParam();
  if (*c.setup != '\0') {
    ASSERT_EQ(command(c.setup), 0) << c.setup << "\n" << messages_.global;
  }
  EXPECT_EQ(command(c.text), c.code) << c.text << "\n" << messages_.global;
  // Whatever failed, nothing of it is left for the next command.
  EXPECT_EQ(parser_->breakDepth(), 0u);
  EXPECT_EQ(parser_->continueDepth(), 0u);
  EXPECT_EQ(parser_->switchDepth(), 0u);
  EXPECT_TRUE(parser_->codeManager().atTopLevel());
  // A fresh declaration must compile after the row, whatever state the failure interrupted; a new
  // name rules out a clash with the setup.
  EXPECT_EQ(command("int32 zzAfter;"), 0) << messages_.global;
}

// Rows with code 0 are accepted neighbours of refused forms: a for loop may have ";" as its body,
// but "}" there gives 3. A pointer variable as a condition gives 88, while the address "&v" is
// taken. Returns in both branches of an if/else do not count as the function's final return, so ni
// gives 53 just as the empty nr does.
const ErrorCase kStatementErrors[] = {
    {"", "break;", 16},
    {"", "continue;", 17},
    {"", "while (1) { break 1; }", 3},
    {"", "switch (1) { continue; }", 17},
    {"", "switch (1) { default: }", 18},
    {"", "switch (1) { }", 18},
    {"int32 x;", "switch (1) x = 1;", 18},
    {"", "case 1:", 20},
    {"", "default:", 20},
    {"", "switch (1) { case 1 x = 2; }", 19},
    {"", "switch (1) { case -1: }", 21},
    {"", "switch (1) { case 1: default: default: }", 22},
    {"", "switch 1;", 88},
    {"", "for i = 0;", 23},
    {"", "for (;;) { }", 88},
    {"int32 i;", "for (i = 0; ; i++) { }", 88},
    {"int32 i;", "for (i = 0; i < 3; ) { }", 88},
    {"int32 i;", "for (i = 0; i < 3; i++ { }", 24},
    {"", "for (redef int32 k = 0; k < 3; k++) { }", 149},
    {"", "for (int32 g(); ; ) { }", 143},
    {"int32 i;", "for (i = 0; i < 3; i++) }", 3},
    {"int32 i;", "for (i = 0; i < 3; i++) ;", 0},
    {"", "do { } until (1);", 30},
    {"", "do { } while (1)", 57},
    {"", "if (1) {", 28},
    {"", "if 1;", 88},
    {"", "if (1) else", 3},
    {"", "if (1) { } else", 3},
    {"", "while (1) ;", 0},
    {"int32* p;", "while (p) { }", 88},
    {"int8 arr[2];", "if (arr) { }", 88},
    {"int32 v;", "if (&v) { }", 0},
    {"", "return (1);", 57},
    {"", "int32 rf() { return; }", 54},
    {"", "int32 nr() { }", 53},
    {"", "int32 ni(int32 a) { if (a) { return (1); } else { return (2); } }", 53},
    {"", "void vr() { return; }", 0},
    {"", "{ }", 40},
    {"int32 x;", "x = 1 x = 2;", 57},
    {"", "K1 = 3;", 127},
    {"", "PushEH EHx, h);", 41},
    {"", "PushEH(EHx h);", 109},
    {"", "PopEH(EHx;", 44},
    {"", "undefinedName = 1;", 40},
};
// Every row becomes a test with a fixture of its own, so rows may reuse names such as x without
// clashing.
INSTANTIATE_TEST_SUITE_P(Statements, ParserErrorTest, testing::ValuesIn(kStatementErrors));

// The names cmd and K1 come from FakePlugIns, so declaring them clashes with a command (128) and a
// constant (129). Structure members share these checks: a member named like the variable x or the
// command cmd gives 118. A second definition of deff without "redef" gives 131.
const ErrorCase kDeclarationErrors[] = {
    {"", "int32 5;", 3},
    {"", "int32 ;", 3},
    {"", "int8 m[2][2] = {1, 2};", 5},
    {"", "int8 b[2 = {1};", 56},
    {"", "int8 c[q];", 21},
    {"", "int8 d[3] = 1;", 29},
    {"", "int8 e[3] = {1 2};", 92},
    {"", "cmd(1)", 57},
    {"", "int32 cmd;", 128},
    {"int32 x;", "int32 x;", 130},
    {"", "int32 K1;", 129},
    {"int32 deff() { return (1); }", "int32 deff;", 131},
    {"int32 deff() { return (1); }", "int32 deff() { return (2); }", 131},
    {"struct S { int8 a; };", "int32 S;", 133},
    {"", "int32 int8;", 132},
    {"", "int32 fa(int8 a[3]);", 115},
    {"", "int32 fb(int8 a b);", 112},
    {"", "int32 fc(q a);", 113},
    {"", "int32 fd(void x);", 3},
    {"", "int32 fe(int8 5);", 3},
    {"", "struct S1 { int8* p; };", 116},
    {"", "struct S1 { int8* p[2]; };", 116},
    {"", "struct S1 { int8 m[2][2]; };", 116},
    {"", "struct S2 { int8 a }", 117},
    {"", "struct S3 { int8 a[q]; };", 117},
    {"", "struct S4 { redef int8 a; };", 150},
    {"", "struct S5 { int8 f(); };", 144},
    {"", "struct S6 { y; };", 118},
    {"int32 x;", "struct S7 { int8 x; };", 118},
    {"", "struct S8 { int8 cmd; };", 118},
    {"", "struct 5 { };", 3},
    {"", "int32 nest() { int32 inner() { return (1); } return (2); }", 114},
    {"", "void clr() { #clearall; }", 25},
};
INSTANTIATE_TEST_SUITE_P(Declarations, ParserErrorTest, testing::ValuesIn(kDeclarationErrors));

// The second #define of MAXV gives 137, the same code as "#define 5 x", because the existing macro
// is expanded to 10 before the name is looked at.
const ErrorCase kCommandErrors[] = {
    {"", "#foo;", 25},
    {"", "#define 5 x", 137},
    {"", "#define cmd 1", 128},
    {"#define MAXV 10", "#define MAXV 11", 137},
    {"", "casecheck 2;", 25},
    {"", "casecheck on", 57},
    {"void tr() { }", "TestRoutines { {a, bc, tr} }", 39},
    {"", "TestRoutines x", 29},
    {"", "TestRoutines { {a b", 109},
    {"", "help;", 26},
    {"", "help all;", 26},
    {"", "help zz;", 26},
    {"", "help zz cmds;", 26},
    {"", "help zz other;", 26},
    {"", "#include x.qx;", 3},
    {"", "#include \"no such script.qx\"", 97},
    {"", "run \"unterminated;", 34},
    {"", "run \"no such script.qx\";", 97},
    {"", "run a\"b\";", 92},
};
INSTANTIATE_TEST_SUITE_P(Commands, ParserErrorTest, testing::ValuesIn(kCommandErrors));

// ---- reports --------------------------------------------------------------------------

TEST_F(ParserTest, ErrorInAFileNamesFileLineTokenAndStatement) {
  const std::string path = writeScript("semi.qx", "int32 a;\na = 1\na = 2;\n");
  EXPECT_EQ(command("#include \"" + path + "\""), CE_NO_SEMICOLON);
  ASSERT_EQ(messages_.globalCalls.size(), 2u) << messages_.global;
  EXPECT_EQ(messages_.globalCalls[0], "\nNo semicolon found \nFile:  " + path + "\tLine #:  3\n");
  EXPECT_EQ(messages_.globalCalls[1], "Error token:  a\tStatement:  a = 1\n");
  // The failed script is abandoned with its files.
  EXPECT_EQ(input_.openFileCount(), 0u);
  // The set of included files is emptied too, so the script can be included again after it is
  // corrected.
  EXPECT_TRUE(parser_->includeOnceSet().empty());
}

TEST_F(ParserTest, ErrorInADeliveredCommand) {
  EXPECT_EQ(command("int32 a; a = ;"), CE_INVALID_EXPRESSION);
  ASSERT_EQ(messages_.globalCalls.size(), 2u) << messages_.global;
  // A delivered command has no file, so the file and line part is replaced by a fixed phrase. The
  // statement shown below is the whole delivered line, not just its failing part.
  EXPECT_EQ(messages_.globalCalls[0], "\nInvalid expression  - Error from command line.\n");
  EXPECT_EQ(messages_.globalCalls[1], "Error token:  ;\tStatement:  int32 a; a = ;\n");
}

TEST_F(ParserTest, StatementRunningOffTheEnd) {
  EXPECT_EQ(command("int32 x; x = 1"), CE_NO_SEMICOLON);
  ASSERT_EQ(messages_.globalCalls.size(), 2u) << messages_.global;
  EXPECT_EQ(messages_.globalCalls[0], "\nNo semicolon found  - Error from command line.\n");
  // With the text used up there is no token to show, so the second message has no token part and a
  // fixed text in place of the statement.
  EXPECT_EQ(messages_.globalCalls[1], "Statement:  Unexpected end of file\n");
}

TEST_F(ParserTest, HelpUsageIsTheWholeReport) {
  EXPECT_EQ(command("help;"), CE_HELP_USAGE);
  ASSERT_EQ(messages_.globalCalls.size(), 1u);
  // Usage help is one message: a line break, the text for the code and a blank, with no token or
  // statement line.
  EXPECT_EQ(messages_.globalCalls[0], "\n" + std::string(compileErrorText(CE_HELP_USAGE)) + " ");
}

TEST_F(ParserTest, RuntimeVariableNamesItselfAsErrorToken) {
  EXPECT_EQ(command("runtime int32 rv;"), CE_NO_SEMICOLON);
  // The token reported is the variable rv, not the ";" that follows it.
  EXPECT_NE(messages_.global.find("Error token:  rv\t"), std::string::npos) << messages_.global;
  // Declared all the same (without the run-time flag).
  EXPECT_EQ(command("int32 rv;"), CE_EXISTS_AS_VARIABLE);
}

TEST_F(ParserTest, DimensionErrorNamesTheVariable) {
  EXPECT_EQ(command("int8 arr[q];"), CE_ILLEGAL_CONSTANT);
  EXPECT_NE(messages_.global.find("Error token:  arr\t"), std::string::npos) << messages_.global;
}

TEST_F(ParserTest, ReportRunErrorTexts) {
  parser_->reportRunError(CE_SCRIPT_ABORTED);
  // Text put into detail() lands between the error text and the words "runtime error" of the next
  // report.
  parser_->detail() << "(x)";
  parser_->reportRunError(CE_VM_POPPED_BAD_TYPE);
  ASSERT_EQ(messages_.globalCalls.size(), 2u);
  EXPECT_EQ(messages_.globalCalls[0], "Script terminated by user or other session.\n");
  EXPECT_EQ(messages_.globalCalls[1], "VM Popped a bad type (x) runtime error.\n");
  std::string text;
  parser_->compileErrorText(200, text);
  // Code 200 yields just this one word and a blank.
  EXPECT_EQ(text, "Syntax ");
}

// ---- the compile loop -----------------------------------------------------------------

TEST_F(ParserTest, TerminateEndsTheLoop) {
  // Returns 1 rather than an error code and prints nothing, so a caller can tell a requested end
  // from a failure.
  EXPECT_EQ(command("terminate"), 1);
  EXPECT_TRUE(messages_.global.empty());
}

TEST_F(ParserTest, StatementsBeforeExecuteCompileAndLink) {
  EXPECT_EQ(command("int32 a; a = 1; int32 b; b = a + 2;"), 0) << messages_.global;
  EXPECT_TRUE(messages_.global.empty()) << messages_.global;
}

// A prototype alone compiles; the missing body is noticed when the command is linked, and the name
// is then dropped, so the lookup no longer finds it.
TEST_F(ParserTest, UndefinedFunctionsAreNamedAtLinkTime) {
  EXPECT_EQ(command("int32 later(int32 a);"), CE_FUNCTION_NOT_DEFINED);
  EXPECT_EQ(messages_.global, "Error - Functions declared but not defined in script:\nlater\n");
  // Starts as true so that the check proves the lookup wrote false.
  bool found = true;
  int list = 0;
  FunctionRecord* record = nullptr;
  parser_->codeManager().findFunction("later", found, list, record);
  EXPECT_FALSE(found);
}

TEST_F(ParserTest, PrototypeThenDefinition) {
  EXPECT_EQ(command("int32 twice(int32 a); int32 twice(int32 a) { return (a * 2); }"), 0) << messages_.global;
}

TEST_F(ParserTest, RedefWarnsAndReplaces) {
  ASSERT_EQ(command("int32 deff() { return (1); }"), 0);
  EXPECT_EQ(command("redef int32 deff() { return (2); }"), 0) << messages_.global;
  // The warning is text alone; the command still returns 0. Without "redef" the same second
  // definition is an error.
  EXPECT_EQ(messages_.global, "Warning - redefinition of function:  deff");
}

TEST_F(ParserTest, EmptyAndVoidParameterListsAndTrailingComma) {
  // The prototypes p0 and p1 get bodies in the same command, because linking refuses functions
  // that are declared but not defined.
  EXPECT_EQ(command("void p0(); void p1(void); int32 p2(int8 a, int32 b, ) { return (b); }"
                    "void p0() { } void p1() { }"),
            0)
      << messages_.global;
  bool found = false;
  int list = 0;
  FunctionRecord* record = nullptr;
  parser_->codeManager().findFunction("p2", found, list, record);
  ASSERT_TRUE(found);
  // The comma after the last parameter must not add a third, empty one.
  EXPECT_EQ(record->parameters.size(), 2u);
}

TEST_F(ParserTest, ArrayParameterCountsAsAPointer) {
  ASSERT_EQ(command("int32 sum(int8 a[], int32 n) { return (n); }"), 0) << messages_.global;
  bool found = false;
  int list = 0;
  FunctionRecord* record = nullptr;
  parser_->codeManager().findFunction("sum", found, list, record);
  ASSERT_TRUE(found);
  ASSERT_EQ(record->parameters.size(), 2u);
  // "int8 a[]" is stored as one pointer level with a single dimension of 1, since no element count
  // was given.
  EXPECT_EQ(record->parameters[0].pointerDepth, 1);
  EXPECT_EQ(record->parameters[0].dimensions, std::vector<std::uint32_t>{1});
}

TEST_F(ParserTest, FunctionCutOffByAnErrorLeavesNoBody) {
  // The error falls inside the body, after the function has been entered and one statement
  // compiled, so the half-built function has to be removed.
  ASSERT_EQ(command("int32 cut(int32 a) { a = 1; a = ; }"), CE_INVALID_EXPRESSION);
  bool found = true;
  int list = 0;
  FunctionRecord* record = nullptr;
  parser_->codeManager().findFunction("cut", found, list, record);
  EXPECT_FALSE(found);
  EXPECT_TRUE(parser_->codeManager().atTopLevel());
  // The name is free again, and names inside the next body are checked normally.
  EXPECT_EQ(command("int32 cut(int32 a) { return (a); }"), 0) << messages_.global;
}

TEST_F(ParserTest, RedefinitionCutOffByAnErrorLeavesNoBody) {
  ASSERT_EQ(command("int32 w() { return (1); }"), 0);
  ASSERT_NE(command("redef int32 w() { return (; }"), 0);
  bool found = true;
  int list = 0;
  FunctionRecord* record = nullptr;
  parser_->codeManager().findFunction("w", found, list, record);
  // Allows two outcomes: the name is gone, or a record remains without a body. What must not
  // remain is something that could be called, neither the old version nor the cut-off one.
  EXPECT_FALSE(found && record != nullptr && record->hasBody());
}

TEST_F(ParserTest, StructureLayoutIsByBytes) {
  ASSERT_EQ(command("struct L { uint8 a; uint32 b; uint8 c[6]; };"), 0) << messages_.global;
  ByteCodeManager& cm = parser_->codeManager();
  std::uint32_t size = 0;
  ASSERT_EQ(cm.structSize("L", size, true), 0);
  // Members are packed without padding: 1 + 4 + 6 = 11 bytes, so b starts at 1 and c at 5. A C
  // compiler would normally align b to 4.
  EXPECT_EQ(size, 11u);
  const std::pair<const char*, std::uint32_t> members[] = {{"a", 0}, {"b", 1}, {"c", 5}};
  for (const auto& [name, offset] : members) {
    ParamDeclaration member;
    // Starts at 99 because member a lies at offset 0; an offset that was not written would
    // otherwise pass unnoticed.
    std::uint32_t at = 99;
    ASSERT_EQ(cm.findMember("L", "s", name, member, at), 0) << name;
    EXPECT_EQ(at, offset) << name;
  }
  ParamDeclaration c;
  std::uint32_t at = 0;
  ASSERT_EQ(cm.findMember("L", "s", "c", c, at), 0);
  EXPECT_EQ(c.dimensions, std::vector<std::uint32_t>{6});
  // A structure with a wide array member neither overlaps nor leaves gaps.
  ASSERT_EQ(command("struct W { uint16 w[3]; uint8 z; };"), 0) << messages_.global;
  ASSERT_EQ(cm.structSize("W", size, true), 0);
  // Three uint16 elements take 6 bytes and z one more. Counting elements instead of bytes would
  // put z at 3, inside the array.
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(cm.findMember("W", "s", "z", c, at), 0);
  EXPECT_EQ(at, 6u);
}

TEST_F(ParserTest, StructureDeclaredInAFunctionIsDefined) {
  ASSERT_EQ(command("void mk() { struct In { int8 a; }; }"), 0) << messages_.global;
  bool found = false;
  ScriptTypeCode type = kTypeVoid;
  parser_->codeManager().isStructType("In", found, type, true);
  EXPECT_TRUE(found);
}

TEST_F(ParserTest, InitialiserStringElementKeepsItsQuotes) {
  // Were the quotes dropped, the element would read as the variable named x.
  ASSERT_EQ(command("int8 x; x = 1;"), 0);
  // The list form is rewritten into assignments like this one, so both must end with the same
  // code. They are compared with each other, not with a fixed number.
  const int direct = command("int8 q[2]; q[0] = \"x\";");
  const int listed = command("int8 r[2] = {\"x\", 1};");
  EXPECT_EQ(listed, direct) << messages_.global;
  // Without the quotes the element would be the valid variable x and compile with 0; a nonzero
  // code shows that the string was kept.
  EXPECT_NE(listed, 0);
}

TEST_F(ParserTest, InitialiserElementsBecomeAssignments) {
  // The rewritten text compiles (hexadecimal, character, signed elements).
  EXPECT_EQ(command("int8 a[5] = {1, 0x10, 'c', -5, -0x10};"), 0) << messages_.global;
  EXPECT_EQ(command("int32 s = 5;"), 0) << messages_.global;
  // One declaration holds one variable once it has an initialiser: the comma after "s + 1" is
  // where a semicolon was expected.
  EXPECT_EQ(command("int32 t = s + 1, u;"), CE_NO_SEMICOLON);
}

// ---- top-level commands ---------------------------------------------------------------

TEST_F(ParserTest, SplitRunWords) {
  std::vector<std::string> words;
  ASSERT_TRUE(Parser::splitRunWords("a.qx  \"two words\" x\t\"q\\\"u\\\\\" \"\"", words));
  EXPECT_EQ(words, (std::vector<std::string>{"a.qx", "two words", "x", "q\"u\\", ""}));
  // An empty parameter keeps its place.
  ASSERT_TRUE(Parser::splitRunWords("\"a.qx\" \"\" \"b\"", words));
  EXPECT_EQ(words, (std::vector<std::string>{"a.qx", "", "b"}));
  // Refused forms: a quote in the middle of a word, a quote left open, text directly after a
  // closing quote, and a backslash before something other than a quote or backslash.
  for (const char* bad : {"a\"b", "\"open", "\"x\"y", "\"\\n\""}) {
    EXPECT_FALSE(Parser::splitRunWords(bad, words)) << bad;
  }
  // Blank text succeeds with no words, and the list must be empty although the same vector was
  // used by the calls before.
  ASSERT_TRUE(Parser::splitRunWords("   ", words));
  EXPECT_TRUE(words.empty());
}

TEST_F(ParserTest, MissingStartupScriptIsSilentOnlyTheFirstTime) {
  EXPECT_EQ(command("run startup.qx;"), 0) << messages_.global;
  EXPECT_TRUE(messages_.global.empty()) << messages_.global;
  // Looking for the startup script uses up the exception even though nothing was found, so the
  // same command is an error the next time.
  EXPECT_FALSE(parser_->firstStartup());
  EXPECT_EQ(command("run startup.qx;"), CE_ERROR_OPENING_SCRIPT);
}

TEST_F(ParserTest, IncludeOnceUntilAnError) {
  const std::string path = writeScript("inc.qx", "int32 fromInclude;\n");
  // The set is keyed by the absolute path, which is what writeScript returns and what count() is
  // given below.
  const std::string include = "#include \"" + path + "\"";
  ASSERT_EQ(command(include), 0) << messages_.global;
  EXPECT_EQ(parser_->includeOnceSet().count(path), 1u);
  // Skipped the second time: no redeclaration error.
  ASSERT_EQ(command(include), 0) << messages_.global;
  // An error empties the set, so the file is read again (and now clashes).
  EXPECT_EQ(command("x = ;"), CE_NO_STATEMENT_MATCHED);
  EXPECT_TRUE(parser_->includeOnceSet().empty());
  // The variable from the first reading still exists, so reading the file a second time clashes
  // with it; the clash proves that the file was really read.
  EXPECT_EQ(command(include), CE_EXISTS_AS_VARIABLE);
}

TEST_F(ParserTest, DebugFlagAnnouncesOpenedFiles) {
  const std::string path = writeScript("dbg.qx", "int32 d;\n");
  parser_->setDebug(true);
  ASSERT_EQ(command("#include \"" + path + "\""), 0) << messages_.global;
  EXPECT_EQ(messages_.debug, std::vector<std::string>{path});
}

TEST_F(ParserTest, DefineAndUseMacro) {
  ASSERT_EQ(command("#define TEN 10"), 0) << messages_.global;
  // An array size has to be a constant, so this compiles only if TEN, defined in an earlier
  // command, is expanded to 10.
  EXPECT_EQ(command("int8 m[TEN];"), 0) << messages_.global;
  // A name that is already a macro reads as its body.
  EXPECT_EQ(command("#define TEN 11"), CE_INVALID_MACRO_IDENTIFIER);
}

TEST_F(ParserTest, ClearAllForgetsNamesAndMacros) {
  ASSERT_EQ(command("int32 kept; #define M1 1"), 0) << messages_.global;
  ASSERT_EQ(command("#clearall;"), 0) << messages_.global;
  EXPECT_EQ(messages_.clearedLists, std::vector<std::int32_t>{3});
  // Declaring kept again would fail with CE_EXISTS_AS_VARIABLE if the name had survived.
  EXPECT_EQ(command("int32 kept;"), 0) << messages_.global;
  EXPECT_TRUE(parser_->scanner().macros().empty());
}

TEST_F(ParserTest, CaseCheckSwitchesBothFlags) {
  ASSERT_EQ(command("casecheck 0;"), 0);
  EXPECT_FALSE(parser_->caseCheck());
  // The parser and its scanner hold a flag each. They have to change together, or the two would
  // disagree on whether two spellings are the same name.
  EXPECT_FALSE(parser_->scanner().caseCheck());
  // With the check off, all three spellings reach the one variable declared as Mixed.
  ASSERT_EQ(command("int32 Mixed; mixed = 1; MIXED = 2;"), 0) << messages_.global;
  ASSERT_EQ(command("casecheck on;"), 0);
  EXPECT_TRUE(parser_->caseCheck());
  EXPECT_TRUE(parser_->scanner().caseCheck());
}

TEST_F(ParserTest, PathAndQuestionForms) {
  EXPECT_EQ(command("path;"), 0);
  EXPECT_FALSE(messages_.global.empty());
  EXPECT_EQ(command("? user;"), 0);
  EXPECT_EQ(messages_.session, "User Defined Functions:\n\t");
  // Emptied so that the check at the end sees just the output of the last command.
  messages_.session.clear();
  ASSERT_EQ(command("int32 unknownName;"), 0);
  // Nothing of that name: a line and the listing, then the name starts a statement.
  EXPECT_EQ(command("? unknownName = 3;"), 0) << messages_.global;
  // rfind with position 0 tests whether the text starts with the line, so the listing after it may
  // be anything.
  EXPECT_EQ(messages_.session.rfind("unknownName not found in help search.\n", 0), 0u) << messages_.session;
}

TEST_F(ParserTest, HandlerStatementNeedsNoSemicolon) {
  ASSERT_EQ(command("ehCode h() { return (0); }"), 0) << messages_.global;
  // Neither call is followed by a semicolon, and the command is still accepted; an ordinary
  // statement would give CE_NO_SEMICOLON here.
  EXPECT_EQ(command("PushEH(EHx, h) PopEH(EHx)"), 0) << messages_.global;
}

// ---- abort ----------------------------------------------------------------------------

TEST_F(ParserTest, StaleAbortDoesNotFailTheNextCommand) {
  // Raised before anything is delivered, so it belongs to no command and must not stop the one
  // that comes next.
  parser_->setAbortFlag(true);
  EXPECT_EQ(command("int32 a;"), 0) << messages_.global;
  EXPECT_FALSE(parser_->abortFlag());
}

TEST_F(ParserTest, AbortAfterTheHandOverStopsTheCommand) {
  // The deliverer clears the abort state itself; an abort that lands after the
  // hand-over, before the first read, is the new command's.
  input_.setClearsAbortOnDelivery(true);
  // Equals the whole delivered line, so the flag goes up as the parser fetches its first line,
  // after the delivery has cleared older requests.
  input_.abortAt = "int32 a; a = 1;";
  EXPECT_EQ(command("int32 a; a = 1;"), CE_COMPILE_ABORTED);
  EXPECT_NE(messages_.global.find("Compile aborted by user"), std::string::npos) << messages_.global;
  // Reporting the abort also takes the flag down, so the request stops one command and not the
  // following one.
  EXPECT_FALSE(parser_->abortFlag());
  input_.abortAt.clear();
  // The assignment compiles, so the declaration of a had already been taken in when the abort was
  // noticed: the check lies between statements.
  EXPECT_EQ(command("a = 2;"), 0) << messages_.global;
}

TEST_F(ParserTest, AbortDuringCompileStopsAtTheNextStatement) {
  const std::string path = writeScript("long.qx", "int32 a;\nint32 b;\nint32 c;\nc = 1;\n");
  // The flag goes up when the second of the four script lines is fetched, in the middle of the
  // file.
  input_.abortAt = "int32 b;";
  EXPECT_EQ(command("#include \"" + path + "\""), CE_COMPILE_ABORTED);
  // An abort is a single message without file, line or token, unlike an ordinary error in a file,
  // which gives two.
  ASSERT_EQ(messages_.globalCalls.size(), 1u) << messages_.global;
  EXPECT_EQ(messages_.globalCalls[0], "\nCompile aborted by user ");
  EXPECT_FALSE(parser_->abortFlag());
  input_.abortAt.clear();
  EXPECT_EQ(command("int32 after;"), 0);
}

TEST_F(ParserTest, AbortBetweenCompileAndRunIsNotLost) {
  // Compiled up to "execute"; the abort arrives before the code runs.
  input_.deliver("int32 a; a = 1;");
  // These steps of run() are made by hand, so the flag can be raised between compiling and
  // running, a moment that command() does not expose.
  ASSERT_EQ(parser_->nextToken(), 0);
  bool matched = false;
  bool lastWasReturn = false;
  ASSERT_EQ(parser_->parseStatement(matched, lastWasReturn), 0);
  // The delivered text has no such word; the input supplies it at the end, and it marks the point
  // where compiled code is due to run.
  ASSERT_EQ(parser_->currentToken().text, "execute");
  parser_->setAbortFlag(true);
  EXPECT_EQ(parser_->finishAndRun(), CE_SCRIPT_ABORTED);
  EXPECT_EQ(messages_.global, "Script terminated by user or other session.\n");
  EXPECT_FALSE(parser_->abortFlag());
  messages_.global.clear();
  // The declaration outlived the stopped run, and the abort does not carry over to this command.
  EXPECT_EQ(command("a = 2;"), 0) << messages_.global;
}


// ---- compiled code that runs ------------------------------------------------------------

// A parser whose code manager has a session of its own (a virtual machine, and a plug-in
// manager without plug-ins), so compiled commands run.
class SessionParser : public Parser {
 public:
  // Replaces the manager that the base constructor made, before anything is compiled. The empty
  // span means no built-in plug-ins are registered.
  SessionParser() { codeManager_ = std::make_unique<ByteCodeManager>(std::span<const BuiltinPlugInFactory>{}); }
};

class ParserRunTest : public testing::Test {
 protected:
  // Same set-up order as in ParserTest, but without the fake lookup, so cmd and K1 do not exist in
  // these tests.
  ParserRunTest() : context_(2u) {
    context_->setInputEngine(&input_);
    context_->setMessageManager(&messages_);
    parser_ = std::make_unique<SessionParser>();
  }
  ~ParserRunTest() override {
    parser_.reset();
    context_->setInputEngine(nullptr);
    context_->setMessageManager(nullptr);
  }
  int command(const std::string& text) {
    input_.deliver(text);
    return parser_->run();
  }
  // A top-level variable's element as a decimal number.
  std::string value(const std::string& name, std::uint32_t index = 0) {
    // A missing variable or a failed conversion comes back as a marker text, so a comparison fails
    // with a readable value instead of ending the test.
    VariableEntry* entry = nullptr;
    bool outside = false;
    if (parser_->codeManager().findVariable(name, entry, outside, true) != 0 || entry == nullptr ||
        entry->variable == nullptr)
      return "<none>";
    std::int64_t number = 0;
    if (entry->variable->getInt64(number, index) != VARIANT_NO_ERROR) return "<error>";
    return std::to_string(number);
  }

  RefCountPtr<Threadleton> context_;
  Messages messages_;
  InputEngine input_;
  std::unique_ptr<SessionParser> parser_;
};

TEST_F(ParserRunTest, LoopsBreakAndContinue) {
  ASSERT_EQ(command("int32 i; int32 s; int32 t; int32 u;"), 0) << messages_.global;
  // while: continue re-evaluates the condition; break leaves.
  ASSERT_EQ(command("i = 0; s = 0; while (i < 10) { i = i + 1; if (i == 3) continue; if (i == 6) break; s = s + i; }"),
            0)
      << messages_.global;
  EXPECT_EQ(value("s"), "12");  // 1+2+4+5
  // do: continue jumps to the condition, break leaves the do loop.
  ASSERT_EQ(command("i = 0; t = 0; do { i = i + 1; if (i == 2) continue; if (i == 5) break; t = t + i; } while (i < 9);"),
            0)
      << messages_.global;
  EXPECT_EQ(value("t"), "8");  // 1+3+4
  // Left by break at i == 5, before the loop condition was tested again.
  EXPECT_EQ(value("i"), "5");
  // for: continue jumps to the step.
  ASSERT_EQ(command("u = 0; for (i = 0; i < 5; i++) { if (i == 1) continue; u = u + i; }"), 0) << messages_.global;
  // 0+2+3+4: the round with i == 1 skips the sum, but the step still runs; if continue missed the
  // step, the loop would not end.
  EXPECT_EQ(value("u"), "9");
  EXPECT_EQ(value("i"), "5");
  // A declaration as the initialisation; an empty body.
  ASSERT_EQ(command("for (int32 k = 2; k < 7; k++) ; u = k;"), 0) << messages_.global;
  // k is still known after the loop, and holds 7, the first value that failed the condition.
  EXPECT_EQ(value("u"), "7");
}

std::string repeated(const std::string& text, std::uint32_t times) {
  std::string out;
  // Reserves the full size up front, as the nesting tests ask for up to 100000 copies. Zero copies
  // give "".
  out.reserve(text.size() * times);
  for (std::uint32_t i = 0; i < times; ++i) out += text;
  return out;
}

// Statements of every kind nest up to the bound and run as written; one level more
// is refused with the limit named, and so is nesting far beyond it, long before the
// parser's recursion could exhaust a stack.
TEST_F(ParserRunTest, StatementNestingIsBounded) {
  ASSERT_EQ(command("int32 x; int32 y;"), 0) << messages_.global;
  // The innermost statement is a level of its own.
  const std::uint32_t deepest = Parser::kMaxStatementNesting - 1;
  struct Nest {
    const char* name;
    const char* open;
    const char* close;
    const char* result;  // y after the run
  };
  // The expected y tells whether the innermost "y = 7;" ran. It does for if, do, switch and block.
  // The while loop finds y at 0 and the for loop sets it to 0 before its test, so their bodies are
  // skipped and y stays 0.
  const Nest nests[] = {
      {"if", "if (x) ", "", "7"},
      {"while", "while (y) ", "", "0"},
      {"do", "do ", " while (0);", "7"},
      {"for", "for (y = 0; y; y = 0) ", "", "0"},
      {"switch", "switch (x) { case 1: ", "}", "7"},
      {"block", "if (x) { ", "}", "7"},
  };
  for (const Nest& nest : nests) {
    // The openings plus the innermost statement make exactly kMaxStatementNesting levels, the
    // deepest form that still compiles.
    const std::string body = repeated(nest.open, deepest) + "y = 7;" + repeated(nest.close, deepest);
    messages_.global.clear();
    ASSERT_EQ(command("x = 1; y = 0; " + body), 0) << nest.name << ": " << messages_.global.substr(0, 300);
    EXPECT_EQ(value("y"), nest.result) << nest.name;

    // One opening more than above, which puts the innermost statement just past the limit.
    const std::string deeper = repeated(nest.open, deepest + 1) + "y = 7;" + repeated(nest.close, deepest + 1);
    messages_.global.clear();
    EXPECT_EQ(command("y = 0; " + deeper), CE_FATAL) << nest.name;
    EXPECT_NE(messages_.global.find("Fatal (statements nested deeper than 1024 levels)"), std::string::npos)
        << nest.name << ": " << messages_.global.substr(0, 300);
  }
  ASSERT_EQ(command("y = 0;"), 0);
  // Far past the limit and without closing parts; the refusal has to come from the nesting count
  // while the text is still being read.
  EXPECT_EQ(command(repeated("if (x) ", 100000) + "y = 7;"), CE_FATAL);
  EXPECT_EQ(value("y"), "0");
}

// An "else if" chain is one level however long it is: every branch is reached, and
// a final else catches the rest.
TEST_F(ParserRunTest, LongElseIfChainCompilesFlat) {
  ASSERT_EQ(command("int32 x; int32 y;"), 0) << messages_.global;
  // Three times the nesting limit, so a parser that counted each "else if" as a level would refuse
  // the chain.
  const std::uint32_t branches = 3 * Parser::kMaxStatementNesting;
  std::string chain = "void pick() { ";
  for (std::uint32_t i = 0; i < branches; ++i) {
    const std::string test = "if (x == " + std::to_string(i) + ") ";
    const std::string action = "y = " + std::to_string(i + 1000) + ";";
    // Even branches are bare statements and odd ones are blocks, so both forms are followed by
    // "else" throughout the chain.
    chain += (i == 0 ? "" : "else ") + test + (i % 2 == 0 ? action : "{ " + action + " }") + " ";
  }
  chain += "else y = -1; }";
  ASSERT_EQ(command(chain), 0) << messages_.global.substr(0, 300);
  // Branch i stores i + 1000, so x = 1500 gives 2500. The probes take both ends, the middle, and
  // one value past the last branch, which the final else must catch.
  const std::pair<std::uint32_t, std::string> probes[] = {
      {0, "1000"}, {1, "1001"}, {1500, "2500"}, {branches - 1, std::to_string(branches - 1 + 1000)}, {branches, "-1"}};
  for (const auto& [x, y] : probes) {
    ASSERT_EQ(command("x = " + std::to_string(x) + "; pick();"), 0) << messages_.global;
    EXPECT_EQ(value("y"), y) << x;
  }
  // A return statement as a branch of the chain ends the main code there.
  ASSERT_EQ(command("x = 1; y = 0; if (x == 0) y = 1; else if (x == 1) return; else y = 3; y = 4;"), 0)
      << messages_.global;
  // x is 1, so the return branch is taken and "y = 4;" after the chain is not reached; y keeps the
  // 0 set at the start.
  EXPECT_EQ(value("y"), "0");
}

// An index that does not fit 32 bits is out of range, never the element its low bits
// name; 64-bit indices that fit work like any other.
TEST_F(ParserRunTest, WideIndicesAreRangeChecked) {
  ASSERT_EQ(command("int32 a[4]; int32 m[3][2]; uint64 q; int32 *p; int32 r;"), 0) << messages_.global;
  // a[3] = 4 and m[1][1] = 5 are set through 64-bit indices. p is row 2 of m, so p[1] = 6 sets
  // m[2][1], and the sum is 4 + 5 + 6 = 15.
  ASSERT_EQ(command("q = 3; a[q] = 4; q = 1; m[q][1] = 5; p = m[q + 1]; p[1] = 6; r = a[3] + m[1][1] + m[2][1];"), 0)
      << messages_.global;
  EXPECT_EQ(value("r"), "15");
  // In 32 bits, 0x100000001 would become 1 and name a[1]. Row 0x80000000 of m, at 2 elements a
  // row, would wrap to offset 0 and name m[0][0]. The last index would act as -1, the element
  // before a.
  const char* outOfRange[] = {
      "a[0x100000001] = 7;",
      "q = 0x100000001; a[q] = 7;",
      "q = 0x80000000; p = m[q]; p[0] = 7;",
      "q = 0xFFFFFFFFFFFFFFFF; p = a; p[q] = 7;",
  };
  for (const char* text : outOfRange) {
    messages_.global.clear();
    EXPECT_NE(command(text), 0) << text;
    EXPECT_NE(messages_.global.find("boundry"), std::string::npos) << text << ": " << messages_.global;
    // a[1] and the first element of m are where a shortened index would have written the 7.
    EXPECT_EQ(value("a", 1), "0") << text;
    EXPECT_EQ(value("m", 0), "0") << text;
  }
  // A read beyond the elements gives 0, as for every index out of range.
  ASSERT_EQ(command("a[1] = 9; q = 0x100000001; r = a[q];"), 0) << messages_.global;
  // r was 15 and a[1] is 9, so the 0 can come neither from the old value nor from an index cut to
  // 1.
  EXPECT_EQ(value("r"), "0");
}

TEST_F(ParserRunTest, WhileWithAReturnBodyRunsTheReturnAfterTheLoop) {
  ASSERT_EQ(command("int32 w; w = 0; while (w < 3) w = w + 1;"), 0) << messages_.global;
  EXPECT_EQ(value("w"), "3");
  // The bare return is not the loop's body: the (empty) loop runs, then main ends.
  ASSERT_EQ(command("w = 0; while (w) return; w = 9;"), 0) << messages_.global;
  // Were the return the loop's body, it would be skipped with w at 0 and w would become 9. It
  // stays 0 because the return runs after the loop.
  EXPECT_EQ(value("w"), "0");
}

TEST_F(ParserRunTest, SwitchCasesDefaultAndFallThrough) {
  ASSERT_EQ(command("int32 v; int32 r; int32 n;"), 0);
  const std::string body =
      "switch (v) { case 1: r = r + 1; case 2: r = r + 10; break; case 'a': r = 100; break; default: r = 1000; }";
  // For 1 the first case adds 1 and falls through to add 10, giving 11, while 2 enters at the
  // second case and gives 10. 97 is the code of 'a', and 5 matches no case and takes the default.
  const std::pair<const char*, const char*> cases[] = {{"1", "11"}, {"2", "10"}, {"97", "100"}, {"5", "1000"}};
  for (const auto& [in, out] : cases) {
    ASSERT_EQ(command(std::string("r = 0; v = ") + in + "; " + body), 0) << messages_.global;
    EXPECT_EQ(value("r"), out) << in;
  }
  // Without a default an unmatched value drops through; a break inside the switch
  // in a loop leaves only the switch, a continue targets the loop.
  ASSERT_EQ(command("r = 0; for (n = 0; n < 4; n++) { switch (n) { case 1: continue; case 2: break; } r = r + 1; }"),
            0)
      << messages_.global;
  // Rounds 0, 2 and 3 add one. In round 1 the continue skips the addition; in round 2 the break
  // leaves just the switch and the addition still runs.
  EXPECT_EQ(value("r"), "3");
  // A wide case constant widens the later comparisons.
  ASSERT_EQ(command("uint64 big; big = 0x100000001; r = 0; switch (big) { case 1: r = 1; break; "
                    "case 0x100000001: r = 2; break; }"),
            0)
      << messages_.global;
  // Compared in 32 bits, 0x100000001 would equal 1 and pick the first case, so 2 shows that all 64
  // bits were used.
  EXPECT_EQ(value("r"), "2");
}

TEST_F(ParserRunTest, FunctionsRecursionAndReturnConversion) {
  ASSERT_EQ(command("int32 fact(int32 n) { if (n <= 1) return (1); return (n * fact(n - 1)); }"), 0)
      << messages_.global;
  ASSERT_EQ(command("int32 f5; f5 = fact(5);"), 0) << messages_.global;
  EXPECT_EQ(value("f5"), "120");
  ASSERT_EQ(command("uint8 add8(uint8 a, uint8 b) { return (a + b); } uint8 s8; s8 = add8(200, 100);"), 0)
      << messages_.global;
  // 200 + 100 = 300 does not fit uint8, and 300 - 256 = 44 is left.
  EXPECT_EQ(value("s8"), "44");
  // A return at the top level ends the main code.
  ASSERT_EQ(command("int32 z; z = 1; return; z = 2;"), 0) << messages_.global;
  EXPECT_EQ(value("z"), "1");
}

TEST_F(ParserRunTest, ErrorInTheSecondStatementRunsNeither) {
  ASSERT_EQ(command("int32 q; q = 1;"), 0);
  // The whole command is compiled before any of it runs, so the valid first statement has no
  // effect either and q stays 1.
  EXPECT_EQ(command("q = 2; q = ;"), CE_INVALID_EXPRESSION);
  EXPECT_EQ(value("q"), "1");
  // "execute" in the middle runs what came before it.
  EXPECT_EQ(command("q = 3; execute"), 0) << messages_.global;
  EXPECT_EQ(value("q"), "3");
}

TEST_F(ParserRunTest, CutOffFunctionCannotBeCalled) {
  ASSERT_EQ(command("int32 r; r = 0;"), 0);
  ASSERT_NE(command("int32 cut(int32 a) { r = 7; a = ; }"), 0);
  // The name of the cut-off function must not resolve, and r staying 0 shows that its "r = 7;" was
  // not run by either command.
  EXPECT_NE(command("r = cut(1);"), 0);
  EXPECT_EQ(value("r"), "0");
}

TEST_F(ParserRunTest, RuntimeFunctionLivesForOneRun) {
  ASSERT_EQ(command("int32 v; runtime int32 rt() { return (3); } v = rt();"), 0) << messages_.global;
  EXPECT_EQ(value("v"), "3");
  // The function is gone after the run that used it, whereas v from the same command is still
  // there.
  EXPECT_NE(command("v = rt();"), 0);
}

TEST_F(ParserRunTest, InitialisersRun) {
  // The elements check hexadecimal, a character (99 is 'c') and signs. y reads x, which works
  // because initialisers run in the order they are written.
  ASSERT_EQ(command("int8 a[5] = {1, 0x10, 'c', -5, -0x10}; int32 x = 5; int32 y = x * 2;"), 0) << messages_.global;
  const char* expected[] = {"1", "16", "99", "-5", "-16"};
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(value("a", i), expected[i]) << i;
  EXPECT_EQ(value("x"), "5");
  EXPECT_EQ(value("y"), "10");
}

TEST_F(ParserRunTest, StructureMembersDoNotOverlap) {
  ASSERT_EQ(command("struct L { uint8 a; uint32 b; uint8 c[6]; }; L s;"), 0) << messages_.global;
  // Writes both neighbours of b and both ends of c. If the offsets overlapped, one of these writes
  // would spoil another value read back below.
  ASSERT_EQ(command("s.a = 9; s.b = 0x11223344; s.c[0] = 1; s.c[5] = 6;"), 0) << messages_.global;
  ASSERT_EQ(command("uint8 ra; uint32 rb; uint8 r0; uint8 r5; ra = s.a; rb = s.b; r0 = s.c[0]; r5 = s.c[5];"), 0)
      << messages_.global;
  EXPECT_EQ(value("ra"), "9");
  // 0x11223344 in decimal; all four bytes are intact although a and c[0] lie directly beside them.
  EXPECT_EQ(value("rb"), "287454020");
  EXPECT_EQ(value("r0"), "1");
  EXPECT_EQ(value("r5"), "6");
  ASSERT_EQ(command("struct W { uint16 w[3]; uint8 z; }; W t; int32 i; for (i = 0; i < 3; i++) t.w[i] = 0x1234 + i;"
                    " t.z = 7;"),
            0)
      << messages_.global;
  ASSERT_EQ(command("uint16 w0; uint16 w2; uint8 rz; w0 = t.w[0]; w2 = t.w[2]; rz = t.z;"), 0) << messages_.global;
  // 0x1234 is 4660, and w[2] holds 2 more. z directly follows w[2], so the two check each other
  // for overlap.
  EXPECT_EQ(value("w0"), "4660");
  EXPECT_EQ(value("w2"), "4662");
  EXPECT_EQ(value("rz"), "7");
}

TEST_F(ParserRunTest, AbortJustBeforeTheMachineStartsStopsTheRun) {
  // The abort found no running script and went to the parser; the run that starts
  // next is the one it was meant for.
  context_->setParser(parser_.get());
  input_.deliver("int32 a; a = 1;");
  ASSERT_EQ(parser_->nextToken(), 0);
  bool matched = false;
  bool lastWasReturn = false;
  ASSERT_EQ(parser_->parseStatement(matched, lastWasReturn), 0);
  ByteCodeManager& cm = parser_->codeManager();
  // Ends the compiled code by hand, so the machine can be started directly below instead of
  // through finishAndRun.
  ASSERT_EQ(cm.emitEnd(), 0);
  VirtualMachine* vm = cm.virtualMachine();
  ASSERT_NE(vm, nullptr);
  parser_->setAbortFlag(true);
  EXPECT_EQ(vm->run(&cm.topLevel(), &cm.sourceFiles()), static_cast<std::uint32_t>(VM_ABORTED));
  // The declaration created a, but the assignment did not run.
  EXPECT_EQ(value("a"), "0");
  // Taken out again before the fixture destroys the parser, so the context does not keep a pointer
  // to it.
  context_->setParser(nullptr);
}

TEST_F(ParserRunTest, RunPassesItsWordsAndRunsPendingCodeFirst) {
  const zkvtest::ScratchFolder dir("zkv_parser_run");
  const std::string path = (dir / "child.qx").string();
  std::ofstream(path) << "int32 got;\ngot = pre * 2;\n";
  // The child script reads pre, so "pre = 4;" has to run before "run" opens the file; got is then
  // 4 * 2 = 8.
  ASSERT_EQ(command("int32 pre; pre = 4; run " + path + " \"two words\" x;"), 0) << messages_.global;
  EXPECT_EQ(value("got"), "8");
  std::vector<std::string> arguments;
  parser_->codeManager().plugInManager()->getMediator()->getArgumentList(arguments);
  // The script's own path comes first in the list, followed by the parameters, with the quoted
  // words kept as one.
  EXPECT_EQ(arguments, (std::vector<std::string>{path, "two words", "x"}));
  // "run" reads the file again every time.
  EXPECT_EQ(command("pre = 5; run " + path + ";"), CE_EXISTS_AS_VARIABLE);
}

TEST_F(ParserRunTest, CompileLinksWithoutRunning) {
  const zkvtest::ScratchFolder dir("zkv_parser_compile");
  const std::string path = (dir / "lib.qx").string();
  std::ofstream(path) << "int32 cv;\ncv = 5;\nint32 twice(int32 a) { return (a * 2); }\n";
  ASSERT_EQ(command("compile \"" + path + "\""), 0) << messages_.global;
  // "cv = 5;" was compiled but not run: the variable exists and still has the value 0.
  EXPECT_EQ(value("cv"), "0");
  // The next command runs normally; nothing of the compiled file runs again.
  ASSERT_EQ(command("cv = twice(cv + 1);"), 0) << messages_.global;
  // twice(0 + 1) gives 2. Had the file's "cv = 5;" run along with this command, the result would
  // be twice(6), which is 12.
  EXPECT_EQ(value("cv"), "2");
}

}  // namespace
