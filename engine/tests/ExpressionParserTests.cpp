/*
 * Compiles short script sources with ParseMathExpressions and checks the error code, the
 * instructions emitted and, in the run tests, the values left once the virtual machine has
 * executed them. FakePlugIns answers the look-ups for commands and constants, while the fixture
 * declares the variables, the structure S and the script functions that the sources use. Each
 * source is delivered through the InputEngine, its first token is read, and then a parse method is
 * called. Afterwards the tokens are read up to "execute", because one parser serves a whole test
 * and left-over tokens would reach the next source. Variables keep their contents in the same way,
 * so some tables depend on the order of their rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/CompileErrors.h"
#include "engine/Disassembler.h"
#include "engine/InputEngine.h"
#include "engine/ParseMathExpressions.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/PlugInLookup.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachine.h"

namespace {

// Brings no commands of its own; it exists so that the command descriptors below have an owner to
// point to.
class ExprPlugIn : public PlugInBase {
 public:
  ExprPlugIn() : PlugInBase("test/Expr", "expression parser fixture", 1, 0) {}
};

// Parameter rows of the fixture's commands.
constexpr ParameterDescriptor kOneInt[] = {{"a", kTypeInt32, kKindScalar, 0, nullptr}};
// The text of a default is compiled in place of an omitted argument, so g(1) pushes 1 and then 5.
constexpr ParameterDescriptor kIntAndDefault[] = {{"a", kTypeInt32, kKindScalar, 0, nullptr},
                                                  {"b", kTypeInt32, kKindScalar, 0, "5"}};
// Neither parameter has a default, so h(1) cannot be completed and gives 110.
constexpr ParameterDescriptor kTwoInts[] = {{"a", kTypeInt32, kKindScalar, 0, nullptr},
                                            {"b", kTypeInt32, kKindScalar, 0, nullptr}};
// A semicolon is no expression, so bd() fails with 111 when the parser tries to compile the
// default.
constexpr ParameterDescriptor kBadDefault[] = {{"a", kTypeInt32, kKindScalar, 0, ";"}};
// This single row covers the whole list of arguments, which may be empty: pr() and pr(u, 1) both
// use it.
constexpr ParameterDescriptor kVariadic[] = {{"args", kTypeVoid, kKindVariadic, 0, nullptr}};
constexpr ParameterDescriptor kFormat[] = {{"format", kTypeInt8, kKindBuffer, 1, nullptr},
                                           {"args", kTypeVoid, kKindVariadic, 0, nullptr}};
constexpr ParameterDescriptor kPlugInType[] = {{"t", 40, kKindScalar, 0, nullptr}};  // a type nobody knows
// A buffer is passed by reference and takes two argument cells, where an int32 takes one: buf(arr)
// reports cells=2 and f(1) cells=1.
constexpr ParameterDescriptor kBuffer[] = {{"data", kTypeInt8, kKindBuffer, 1, nullptr}};

// The plug-in side of the look-ups: commands, constants and types of one plug-in.
class FakePlugIns : public PlugInLookup {
 public:
  FakePlugIns() {
    // The ids come back in the CallPlugIn texts of EmittedCode, so a change here has to be
    // repeated there.
    add("f", 1, kTypeInt32, kOneInt, 1);
    add("g", 2, kTypeInt32, kIntAndDefault, 2);
    // This has the same parameters as g, but one argument is enough. Here b is left out and not
    // filled from its default: g1(1) passes one argument where g(1) passes two.
    add("g1", 3, kTypeInt32, kIntAndDefault, 2, 1);
    add("h", 4, kTypeInt32, kTwoInts, 2);
    add("pr", 5, kTypeVoid, kVariadic, 1);
    add("printf", 6, kTypeInt32, kFormat, 2);
    add("buf", 7, kTypeInt32, kBuffer, 1);
    add("vf", 8, kTypeVoid, nullptr, 0);
    add("bd", 9, kTypeInt32, kBadDefault, 1);
    add("u8f", 10, kTypeUInt8, nullptr, 0);
    add("pt", 12, 40, kPlugInType, 1);
    // The two constants sit in separate tables, so each of the two look-up methods is needed to
    // find one of them. K2 has all 32 bits set, which makes parseConstant report it as uint32,
    // while the small K1 is int32.
    constants_["K1"] = 7;
    constants2_["K2"] = 0xFFFFFFFF;
  }

  // The descriptor keeps the pointer to the parameter rows, so they must outlive this object; that
  // is why they are constants with static storage. A required count of -1 leaves it to the
  // defaults which arguments may be omitted. A second command under the same name replaces the
  // first.
  void add(const char* name, std::uint32_t id, ScriptTypeCode result, const ParameterDescriptor* parameters,
           std::uint32_t count, std::int32_t required = -1) {
    CommandDescriptor d;
    d.name = name;
    d.id = id;
    d.returnType = result;
    d.parameters = parameters;
    d.parameterCount = count;
    d.requiredArguments = required;
    d.owner = &plugIn;
    commands_[name] = d;
  }

  // No name is known here, whatever is asked, so the variables in the sources can come only from
  // the fixture's own declarations.
  int findVariable(const std::string&, VariableEntry*& entry, bool) override {
    entry = nullptr;
    return 8;
  }
  int checkHandlerPrototype(const std::string&, const FunctionRecord&, bool) override { return 0; }
  int use(const std::string&) override { return 0; }
  // An unknown name gives 7 and leaves both out and owner untouched. The flag is ignored, and
  // names are compared exactly.
  int findCommand(const std::string& name, CommandDescriptor& out, PlugInBase*& owner, bool) override {
    const auto it = commands_.find(name);
    if (it == commands_.end()) return 7;
    out = it->second;
    owner = &plugIn;
    return 0;
  }
  int findConstant(const std::string& name, std::uint32_t& value, bool) override {
    return find(constants_, name, value);
  }
  int findConstant2(const std::string& name, std::uint32_t& value, bool) override {
    return find(constants2_, name, value);
  }

  // The descriptors in commands_ hold the address of this member, so the object must stay where it
  // was built.
  ExprPlugIn plugIn;

 private:
  // The value is set on both paths: an unknown name gives 0 together with code 9, so the caller
  // never sees an old number.
  static int find(const std::map<std::string, std::uint32_t>& table, const std::string& name, std::uint32_t& value) {
    const auto it = table.find(name);
    value = it == table.end() ? 0 : it->second;
    return it == table.end() ? 9 : 0;
  }

  std::map<std::string, CommandDescriptor> commands_;
  std::map<std::string, std::uint32_t> constants_;
  std::map<std::string, std::uint32_t> constants2_;
};

// How a snippet is compiled: as an assignment or expression statement, an expression,
// one "..." argument, or a call statement.
enum class Entry { Statement, Expression, Argument, Call };

// A parser on the test thread's engine context, fed one delivered command at a time,
// with a fixed set of variables, structure types and script functions.
class ExpressionParserTest : public testing::Test {
 protected:
  ExpressionParserTest() : context_(1u) {
    context_->setInputEngine(&input_);
    parser_ = std::make_unique<ParseMathExpressions>();
    ByteCodeManager& cm = parser_->codeManager();
    // The code manager belongs to the parser and is given a pointer to plugIns_, which is declared
    // before parser_ and so lives longer.
    cm.setPlugInLookup(&plugIns_);

    ParamDeclaration a = member("a", kTypeUInt8);
    ParamDeclaration b = member("b", kTypeUInt32);
    ParamDeclaration c = member("c", kTypeUInt8);
    // An array member is described as a pointer of depth 1 with dimensions; here it has six
    // elements of one byte.
    c.pointerDepth = 1;
    c.kind = kKindPointer;
    c.dimensions = {6};
    ParamDeclaration w = member("w", kTypeUInt16);
    w.pointerDepth = 1;
    w.kind = kKindPointer;
    w.dimensions = {3};
    // The members follow each other without padding: a lies at offset 0, b at 1, c at 5 and w at
    // 11. With three elements of two bytes in w the size is 11 + 6 = 17, which the sizeof rows
    // show as 0x11.
    EXPECT_EQ(cm.defineStruct("S", {a, b, c, w}), 0);

    declare("i", kTypeInt32);
    declare("j", kTypeInt32);
    declare("x", kTypeInt32);
    declare("x16", kTypeInt16);
    declare("u", kTypeUInt8);
    declare("v", kTypeUInt8);
    declare("c", kTypeInt8);
    declare("d", kTypeDouble);
    declare("b", kTypeBool);
    declare("q", kTypeUInt64);
    // Depth 1 without dimensions is a plain pointer, and depth 1 with dimensions is an array.
    // Depth 2 with a dimension, as in pa, is an array of three pointers, whose elements are slots
    // that can be assigned to.
    declare("p", kTypeInt32, 1);
    declare("p2", kTypeInt32, 1);
    declare("pp", kTypeInt32, 2);
    declare("pa", kTypeInt32, 2, {3});
    declare("pd", kTypeDouble, 1);
    declare("da", kTypeDouble, 1, {4});
    declare("dm", kTypeDouble, 1, {2, 3});
    declare("pu", kTypeUInt8, 1);
    // Rows of m have five elements, so m[i] starts at element 5 * i. In a3 a step of the first
    // index covers 3 * 4 = 12 elements and a step of the second 4.
    declare("m", kTypeInt32, 1, {4, 5});
    declare("a3", kTypeInt32, 1, {2, 3, 4});
    declare("arr", kTypeInt8, 1, {8});
    declare("s", kTypeStruct, 0, {}, "S");
    declare("ps", kTypeStruct, 1, {}, "S");

    function("two", kTypeInt32, {member("a", kTypeInt32), member("b", kTypeInt32)});
    function("none", kTypeVoid, {});
    function("ptr", kTypeInt32, {pointer("p", kTypeInt32)});
  }
  // The context is destroyed after input_, because it is declared before it, so the pointer to
  // input_ has to be taken out here. The parser goes first, since it was created while that input
  // was in place.
  ~ExpressionParserTest() override {
    parser_.reset();
    context_->setInputEngine(nullptr);
  }

  // Kind and depth stay at their defaults. Callers that need a pointer or an array set them,
  // together with the dimensions, on the result.
  static ParamDeclaration member(const std::string& name, ScriptTypeCode type) {
    ParamDeclaration d;
    d.name = name;
    d.type = type;
    return d;
  }
  static ParamDeclaration pointer(const std::string& name, ScriptTypeCode type) {
    ParamDeclaration d = member(name, type);
    d.pointerDepth = 1;
    d.kind = kKindPointer;
    return d;
  }

  // ASSERT_EQ can be used here because the function returns void. A failure leaves only this
  // function, so the constructor still goes on to the next name.
  void declare(const std::string& name, ScriptTypeCode type, std::int32_t depth = 0,
               std::vector<std::uint32_t> dims = {}, const std::string& typeName = "void") {
    ParamDeclaration d = member(name, type);
    d.pointerDepth = depth;
    // Depths of 2 and more share kKindPointerPointer, which matches what TypeSpecifications
    // expects for a pointer of depth 3.
    d.kind = depth == 0 ? kKindScalar : depth == 1 ? kKindPointer : kKindPointerPointer;
    d.dimensions = std::move(dims);
    d.typeName = typeName;
    ASSERT_EQ(parser_->codeManager().declareVariable(d, true), 0) << name;
  }

  // The record gets a head and parameters but no code, so it counts as declared and not as
  // defined. Calls to it compile, and its name can still be used for a new declaration.
  void function(const std::string& name, ScriptTypeCode result, std::vector<ParamDeclaration> parameters) {
    auto record = std::make_shared<FunctionRecord>();
    record->head.name = name;
    record->head.type = result;
    record->parameters = std::move(parameters);
    parser_->codeManager().permanentFunctions().push_back(record);
  }


  // Compiles `source` as an assignment or expression statement (or an expression, or
  // one argument) and returns the compile error code; the code is in `ops()`.
  int compile(const std::string& source, Entry entry = Entry::Statement) {
    // Without the reset, ops() would also list the instructions of earlier sources.
    parser_->codeManager().topLevel().code->reset();
    input_.deliver(source);
    // The parse methods start from the current token, so the first one has to be read before any
    // of them is called.
    int result = parser_->nextToken();
    if (result != 0) return result;
    bool parsed = false;
    bool pending = false;
    TypeSpec descriptor{entry == Entry::Expression ? kTypeInt32 : kTypeVoid, kKindScalar, 0};
    switch (entry) {
      case Entry::Statement: result = parser_->parseAssignmentStatement(parsed, pending, descriptor); break;
      case Entry::Expression: result = parser_->parseExpression(parsed, pending, descriptor); break;
      // Calls compiled this way show return=0 in CallPlugIn, also for f, which has an int32
      // result. The same f used as an operand shows return=1.
      case Entry::Call: result = parser_->parseCall(parsed, descriptor, false); break;
      case Entry::Argument: {
        std::uint32_t cells = 0;
        result = parser_->parseArgument(parsed, cells, TypeSpec{kTypeVoid, kKindVariadic, 0}, "");
        lastCells_ = cells;
        break;
      }
    }
    last_ = descriptor;
    lastPending_ = pending;
    lastParsed_ = parsed;
    // A parse method can return 0 and still report that it recognised nothing. The -1 keeps this
    // apart from success and from the compile error codes.
    if (result == 0 && !parsed) result = -1;  // nothing recognised
    // Read the rest of the command away.
    parser_->scanner().discardLine();
    // The limit of 1000 tokens keeps a parser that never reaches "execute" from hanging the test.
    for (int guard = 0; guard < 1000 && parser_->currentToken().text != "execute"; ++guard) {
      // A token that cannot be read drops the rest of its line, so that the loop can still get to
      // the end of the command.
      if (parser_->nextToken() != 0) parser_->scanner().discardLine();
    }
    return result;
  }

  // The compiled instructions as "Name operands" texts.
  std::vector<std::string> ops() const {
    std::vector<std::string> texts;
    const Disassembler disassembler(&parser_->codeManager());
    // The number of the variable is cut out of the PushRef texts, so "PushRef #3 x" becomes
    // "PushRef x". The expected lists then stay valid when a variable is added to the fixture.
    for (const DisassembledInstruction& instruction :
         disassembler.disassemble(parser_->codeManager().topLevel().code->bytes()))
      texts.push_back(std::regex_replace(instruction.text, std::regex("^PushRef #[0-9]+ "), "PushRef "));
    return texts;
  }
  // Only the opcode names.
  std::vector<std::string> names() const {
    std::vector<std::string> texts;
    // Instructions without operands, such as Deref, contain no blank; find then returns npos and
    // substr takes the whole text.
    for (const std::string& text : ops()) texts.push_back(text.substr(0, text.find(' ')));
    return texts;
  }

  RefCountPtr<Threadleton> context_;
  InputEngine input_;
  FakePlugIns plugIns_;
  std::unique_ptr<ParseMathExpressions> parser_;
  TypeSpec last_;
  bool lastPending_ = false;
  bool lastParsed_ = false;
  std::uint32_t lastCells_ = 0;
};


// Code 0 means that the source must compile. The default for entry lets rows with plain statements
// give only the source and the code.
struct ErrorCase {
  const char* source;
  int code;
  Entry entry = Entry::Statement;
};

TEST_F(ExpressionParserTest, CompileErrorCodes) {
  // The rows with 0 mark where a refusal ends: f(u + v) has only uint8 operands and gives 89,
  // while an int32 literal on either side, or an assignment to x around the sum, makes it compile.
  // For the operators from || to & and for the shifts, a pointer is refused with a code 11 above
  // the one for a double: 65 and 76 for ||, 70 and 81 for the shifts.
  const ErrorCase cases[] = {
      // operand classes in call arguments
      {"f(u + v)", 89, Entry::Call},
      {"f(u + 1)", 0, Entry::Call},
      {"f(1 + u)", 0, Entry::Call},
      {"f(-c)", 0, Entry::Call},
      {"x = u + v;", 0},
      // casts
      {"x = 1 + (int8)c;", 89},
      {"x = (int8)c + 1;", 0},
      {"x = (size_t)i * -j;", 90},
      {"x = (int8 c;", 146},
      {"x = -(int8)c;", 44},
      {"x = (int8)(int16)c;", 44},
      {"x = (int8)p;", 142},
      // binary refusals, level by level
      {"x = i || d;", 65},
      {"x = p || i;", 76},
      {"x = d && i;", 66},
      {"x = i && p;", 77},
      {"x = d | i;", 67},
      {"x = p | i;", 78},
      {"x = d ^ i;", 68},
      {"x = p ^ i;", 79},
      {"x = d & i;", 69},
      {"x = p & i;", 80},
      {"x = p == i;", 87},
      {"b = p == p2;", 0},
      // an address taken with "&" is a pointer operand on either side
      {"b = p != &x;", 0},
      {"b = &arr[1] == p;", 0},
      {"b = &m[0][0] != &m[0][1];", 0},
      {"b = &x == 1;", 87},
      {"b = 1 != &x;", 87},
      {"b = &x < p;", 86},
      {"b = p >= &x;", 86},
      {"b = &x && i;", 77},
      // arithmetic moves only a pointer on the left, by a value: a pointer elsewhere
      // would be read as value cells at run time
      {"b = (1 + p) == p;", 8},
      {"b = (p * 2) == p;", 83},
      {"b = (2 * p) == p;", 83},
      {"b = (p / 2) == p;", 83},
      {"b = (p exp 2) == p;", 84},
      {"b = (p + 1) == p;", 0},
      // the same for double pointers and arrays
      {"b = (1 + pd) == pd;", 8},
      {"b = (pd + 1) == pd;", 0},
      {"b = (da - 1) != &da[2];", 0},
      {"x = pd + pd;", 82},
      {"x = pd - da;", 82},
      {"x = &i;", 8},
      {"&x = &i;", 5},
      {"&x = 1;", 5},
      {"&x += 1;", 5},
      {"x = p < p2;", 86},
      {"x = d << 1;", 70},
      {"x = p >> 1;", 81},
      {"x = p + p2;", 82},
      {"x = p * p2;", 83},
      {"x = d % 2;", 71},
      {"x = d / 2;", 0},
      {"x = p exp p2;", 84},
      {"x = i +;", 91},
      {"x = 1 + 2.5;", 0},
      // unary operators
      {"x = -p;", 72},
      {"x = ~d;", 90},
      {"x = *i;", 74},
      {"x = *p;", 0},
      {"x = **pp;", 0},
      // increments
      {"x++ --;", 10},
      {"x++ ++;", 9},
      {"--3;", 11},
      {"++3;", 11},
      {"x = ++i;", 0},
      {"x = arr++;", 9},
      // indexing
      {"x = m[1][2][3][4];", 74},
      {"x = m[1][2];", 0},
      {"x = arr[];", 56},
      {"x = arr[1;", 56},
      {"x = arr[i +];", 56},
      {"x = arr[p];", 94},
      // members
      {"x = s->b;", 141},
      {"x = ps.b;", 140},
      {"x = ps->b;", 0},
      {"x = i.b;", 139},
      {"x = s.zz;", 47},
      {"x = s.c[1][2][3];", 74},
      // assignments
      {"x = p;", 5},
      {"p *= 2;", 8},
      {"p += 2;", 0},
      {"p = &x;", 0},
      {"p = x;", 7},
      {"x = ;", 7},
      {"x 5;", 32},
      {"arr = p;", 6},
      // sizeof
      {"x = sizeof(x);", 152},
      {"x = sizeof x;", 151},
      {"x = sizeof(int32;", 153},
      {"x = sizeof(S *) + sizeof(uint16);", 0},
      // literals
      {"x = 'a' + 1;", 0},
      {"x = '\\q';", 13},
      {"pr(\"a\\qb\")", 13, Entry::Call},
      {"x = 0x123456789;", 0},
      {"x = 99999999999999999999;", 36},
      // calls of script functions
      {"two(1, 2, 3)", 46, Entry::Call},
      {"two(1)", 109, Entry::Call},
      {"two(1,)", 110, Entry::Call},
      {"two()", 110, Entry::Call},
      {"two(1, 2)", 0, Entry::Call},
      {"two 1", 43, Entry::Call},
      {"none()", 0, Entry::Call},
      {"x = none();", 126},
      {"x = two(none(), 1);", 126},
      {"ptr(x)", 119, Entry::Call},
      {"ptr(&x)", 0, Entry::Call},
      // calls of plug-in commands
      {"f 1", 42, Entry::Call},
      {"x = f;", 42},
      {"f((void)x)", 125, Entry::Call},
      {"x = vf();", 126},
      {"h(1)", 110, Entry::Call},
      {"h(1, 2, 3)", 45, Entry::Call},
      {"h(1 2)", 109, Entry::Call},
      {"f(1, 2)", 45, Entry::Call},
      {"bd()", 111, Entry::Call},
      {"buf(arr)", 0, Entry::Call},
      {"f(arr)", 119, Entry::Call},
      {"printf(\"text\\n\")", 0, Entry::Call},
      {"printf(\"%d %d\", i, 2)", 0, Entry::Call},
      {"pr()", 0, Entry::Call},
      {"pr(1, )", 110, Entry::Call},
      {"printf(\"x\", )", 110, Entry::Call},
      {"x = u8f() + 1;", 0},
  };
  for (const ErrorCase& c : cases) {
    // A mismatch does not stop the loop, and the source behind the check names the row that
    // failed.
    EXPECT_EQ(compile(c.source, c.entry), c.code) << c.source;
    // The detail text is taken out after every row, so that a message from a refused source is not
    // still there when the next one is compiled.
    takeDetailText(parser_->detail());
  }
}

// The list holds the full text of every instruction, so a row fixes the order, the types and the
// constants at once.
struct CodeCase {
  const char* source;
  std::vector<std::string> code;
  Entry entry = Entry::Statement;
};

// References are loaded late: PushRef comes first, and LoadValue follows only once the wanted type
// is known. That is why u in x16 = u + 1 is loaded directly as int32 and the sum is cast to int16
// just before the store. Where an address is wanted, as in p = &x, there is no load at all.
TEST_F(ExpressionParserTest, EmittedCode) {
  // An index that leaves a sub-array is multiplied by the size of that sub-array: 5 for m[i], 4
  // for the second index of a3[i][j], and 12, shown as 0x0C, for a3[i]. Structure members use byte
  // offsets, so s.w[2] adds 11 and then 2 * 2, which addresses byte 15. In calls, each "..."
  // argument takes two cells, so pr(u, 1) reports cells=4 for two arguments. The literal '\xE9' is
  // sign-extended to 0xFFFFFFE9.
  const CodeCase cases[] = {
      // the right operand decides the class; the left operand's type is the operand
      {"x = d + i;",
       {"PushRef x", "PushRef d", "LoadValue double", "PushRef i", "LoadValue double", "AddDouble left=double",
        "Cast double->int32", "StoreInt32 ="}},
      {"x = i + d;",
       {"PushRef x", "PushRef i", "LoadValue int32", "PushRef d", "LoadValue double", "AddDouble left=int32",
        "Cast double->int32", "StoreInt32 ="}},
      {"x16 = u + 1;",
       {"PushRef x16", "PushRef u", "LoadValue int32", "PushInt32 0x00000001", "AddInt32 left=int32",
        "Cast int32->int16", "StoreInt16 ="}},
      // nothing between the load of d and the code of -i
      {"x = d + -i;",
       {"PushRef x", "PushRef d", "LoadValue double", "PushRef i", "LoadValue double", "NegateDouble",
        "AddDouble left=double", "Cast double->int32", "StoreInt32 ="}},
      {"f(-c)", {"PushRef c", "LoadValue int32", "NegateInt32", "CallPlugIn id=1 params=1 args=1 cells=1 return=0 plugin=#0"},
       Entry::Call},
      // exp binds tighter than *, and groups to the left
      {"x = 2 * 3 exp 2;",
       {"PushRef x", "PushInt32 0x00000002", "PushInt32 0x00000003", "PushInt32 0x00000002", "PowerInt32 left=int32",
        "MultiplyInt32 left=int32", "StoreInt32 ="}},
      {"x = i exp j exp 2;",
       {"PushRef x", "PushRef i", "LoadValue int32", "PushRef j", "LoadValue int32", "PowerInt32 left=int32",
        "PushInt32 0x00000002", "PowerInt32 left=int32", "StoreInt32 ="}},
      // sub-arrays: the last index is scaled to the first element of the sub-array
      {"p = m[i];",
       {"PushRef p", "PushRef m", "PushRef i", "LoadValue uint32", "PushInt32 0x00000005",
        "MultiplyUInt32 left=uint32", "Index 0", "StorePointer ="}},
      {"x = m[i][j];",
       {"PushRef x", "PushRef m", "PushRef i", "LoadValue uint32", "PushRef j", "LoadValue uint32", "Index 1",
        "Index 0", "LoadValue int32", "StoreInt32 ="}},
      {"p = a3[i][j];",
       {"PushRef p", "PushRef a3", "PushRef i", "LoadValue uint32", "PushRef j", "LoadValue uint32",
        "PushInt32 0x00000004", "MultiplyUInt32 left=uint32", "Index 1", "Index 0", "StorePointer ="}},
      {"p = a3[i];",
       {"PushRef p", "PushRef a3", "PushRef i", "LoadValue uint32", "PushInt32 0x0000000C",
        "MultiplyUInt32 left=uint32", "Index 0", "StorePointer ="}},
      // a 64-bit index keeps its 64 bits for the Index instruction to check, scaled in
      // 64 bits where it addresses a sub-array
      {"x = arr[q];",
       {"PushRef x", "PushRef arr", "PushRef q", "LoadValue uint64", "Index 0", "LoadValue int32", "StoreInt32 ="}},
      {"p = m[q];",
       {"PushRef p", "PushRef m", "PushRef q", "LoadValue uint64", "PushInt64 0x0000000000000005",
        "MultiplyUInt64 left=uint64", "Index 0", "StorePointer ="}},
      // the brackets are applied before the increment uses the reference
      {"arr[1]++;",
       {"PushRef arr", "PushInt32 0x00000001", "Cast int32->uint32", "Index 0", "LoadValueKeepRef int8",
        "IncDec increment", "PopValue int8"}},
      // increments
      {"p++;", {"PushRef p", "DupRef", "StepPointer next", "DropRef"}},
      {"++p;", {"PushRef p", "DupRef", "StepPointer next", "DropRef"}},
      {"x++;", {"PushRef x", "LoadValueKeepRef int32", "IncDec increment", "PopValue int32"}},
      {"--x;", {"PushRef x", "DupRef", "IncDec decrement", "DropRef"}},
      {"x = p--;", {"PushRef x", "PushRef p", "DupRef", "StepPointer previous"}},  // then 5: not a value
      // pointers
      {"b = p == p2;", {"PushRef b", "PushRef p", "PushRef p2", "ComparePointers ==", "Cast int32->bool", "StoreBool ="}},
      // the address stays a reference: nothing is loaded on either side
      {"b = p != &x;", {"PushRef b", "PushRef p", "PushRef x", "ComparePointers !=", "Cast int32->bool", "StoreBool ="}},
      {"b = &x == p;", {"PushRef b", "PushRef x", "PushRef p", "ComparePointers ==", "Cast int32->bool", "StoreBool ="}},
      {"b = &arr[1] == &arr[i];",
       {"PushRef b", "PushRef arr", "PushInt32 0x00000001", "Cast int32->uint32", "Index 0", "PushRef arr",
        "PushRef i", "LoadValue uint32", "Index 0", "ComparePointers ==", "Cast int32->bool", "StoreBool ="}},
      {"p = &x;", {"PushRef p", "PushRef x", "StorePointer ="}},
      {"p += i;", {"PushRef p", "PushRef i", "LoadValue int32", "StorePointer +="}},
      {"x = *p;", {"PushRef x", "PushRef p", "Deref", "LoadValue int32", "StoreInt32 ="}},
      {"x = *(p + 1);",
       {"PushRef x", "PushRef p", "PushInt32 0x00000001", "AddInt32 left=int32", "Deref", "LoadValue int32",
        "StoreInt32 ="}},
      // an offset is index arithmetic in an integer class, also for double elements,
      // which the result is still read in; an offset computed as a double counts
      // whole elements
      {"pu = pu + i;", {"PushRef pu", "PushRef pu", "PushRef i", "LoadValue int32", "AddInt32 left=int32",
                        "StorePointer ="}},
      {"pd = pd + 2;", {"PushRef pd", "PushRef pd", "PushInt32 0x00000002", "AddInt32 left=int32", "StorePointer ="}},
      {"pd = da - i;", {"PushRef pd", "PushRef da", "PushRef i", "LoadValue int32", "SubtractInt32 left=int32",
                        "StorePointer ="}},
      {"pd = pd + 1 + q;",
       {"PushRef pd", "PushRef pd", "PushInt32 0x00000001", "AddInt32 left=int32", "PushRef q", "LoadValue uint64",
        "AddUInt64 left=int32", "StorePointer ="}},
      {"d = *(pd + 1);",
       {"PushRef d", "PushRef pd", "PushInt32 0x00000001", "AddInt32 left=int32", "Deref", "LoadValue double",
        "StoreDouble ="}},
      {"pd = dm[1] + 2;",
       {"PushRef pd", "PushRef dm", "PushInt32 0x00000001", "Cast int32->uint32", "PushInt32 0x00000003",
        "MultiplyUInt32 left=uint32", "Index 0", "PushInt32 0x00000002", "AddInt32 left=int32", "StorePointer ="}},
      {"b = pd + 1 == &da[2];",
       {"PushRef b", "PushRef pd", "PushInt32 0x00000001", "AddInt32 left=int32", "PushRef da", "PushInt32 0x00000002",
        "Cast int32->uint32", "Index 0", "ComparePointers ==", "Cast int32->bool", "StoreBool ="}},
      {"p = p + d;", {"PushRef p", "PushRef p", "PushRef d", "LoadValue double", "Cast double->int32",
                      "AddInt32 left=int32", "StorePointer ="}},
      {"pd = pd + 1.5;", {"PushRef pd", "PushRef pd", "PushDouble 1.5", "Cast double->int32", "AddInt32 left=int32",
                          "StorePointer ="}},
      // a pointer array's element names its slot: assignments store into the slot,
      // an offset or a further index goes into what the slot's pointer designates
      {"pa[i] = p;", {"PushRef pa", "PushRef i", "LoadValue uint32", "Index 0", "PushRef p", "StorePointer ="}},
      {"p = pa[i];", {"PushRef p", "PushRef pa", "PushRef i", "LoadValue uint32", "Index 0", "StorePointer ="}},
      {"p = pa[i] + 1;",
       {"PushRef p", "PushRef pa", "PushRef i", "LoadValue uint32", "Index 0", "Deref", "PushInt32 0x00000001",
        "AddInt32 left=int32", "StorePointer ="}},
      {"x = pa[i][j];",
       {"PushRef x", "PushRef pa", "PushRef i", "LoadValue uint32", "Index 0", "Deref", "PushRef j",
        "LoadValue uint32", "Index 0", "LoadValue int32", "StoreInt32 ="}},
      {"x = *pa[i];", {"PushRef x", "PushRef pa", "PushRef i", "LoadValue uint32", "Index 0", "Deref",
                       "LoadValue int32", "StoreInt32 ="}},
      // pp[i] is *(pp + i), a slot as well
      {"p = pp[i];", {"PushRef p", "PushRef pp", "PushRef i", "LoadValue uint32", "Index 0", "Deref", "StorePointer ="}},
      {"p = *pp + 1;",
       {"PushRef p", "PushRef pp", "Deref", "Deref", "PushInt32 0x00000001", "AddInt32 left=int32", "StorePointer ="}},
      {"x = (*pp)[j];",
       {"PushRef x", "PushRef pp", "Deref", "Deref", "PushRef j", "LoadValue uint32", "Index 0", "LoadValue int32",
        "StoreInt32 ="}},
      // sizeof pushes a size_t constant
      {"x = sizeof(uint16 *);", {"PushRef x", "PushInt32 0x00000004", "StoreInt32 ="}},
      {"x = sizeof(S *);", {"PushRef x", "PushInt32 0x00000011", "StoreInt32 ="}},
      {"x = sizeof(S);", {"PushRef x", "PushInt32 0x00000011", "StoreInt32 ="}},
      {"d = sizeof(int64);", {"PushRef d", "PushInt32 0x00000008", "Cast int32->double", "StoreDouble ="}},
      {"d = d * sizeof(int64);",
       {"PushRef d", "PushRef d", "LoadValue double", "PushInt32 0x00000008", "Cast uint32->double",
        "MultiplyDouble left=double", "StoreDouble ="}},
      // structure members: byte offsets, read at the member's own width
      {"x = s.b;",
       {"PushRef x", "PushRef s", "PushInt32 0x00000001", "AddUInt32 left=uint32", "LoadValue uint32",
        "Cast uint32->int32", "StoreInt32 ="}},
      {"x = s.a + 1;",
       {"PushRef x", "PushRef s", "PushInt32 0x00000000", "AddUInt32 left=uint32", "LoadValue uint8",
        "Cast uint8->int32", "PushInt32 0x00000001", "AddInt32 left=int32", "StoreInt32 ="}},
      {"x = s.c[2];",
       {"PushRef x", "PushRef s", "PushInt32 0x00000005", "AddUInt32 left=uint32", "PushInt32 0x00000002",
        "Cast int32->uint32", "AddUInt32 left=uint32", "LoadValue uint8", "Cast uint8->int32", "StoreInt32 ="}},
      {"s.w[2] = 7;",
       {"PushRef s", "PushInt32 0x0000000B", "AddUInt32 left=uint32", "PushInt32 0x00000002", "Cast int32->uint32",
        "PushInt32 0x00000002", "MultiplyUInt32 left=uint32", "AddUInt32 left=uint32", "PushInt32 0x00000007",
        "Cast int32->uint16", "StoreUInt16 ="}},
      {"x = ps->b;",
       {"PushRef x", "PushRef ps", "PushInt32 0x00000001", "AddUInt32 left=uint32", "LoadValue uint32",
        "Cast uint32->int32", "StoreInt32 ="}},
      // casts
      {"x = (int8)c + 1;",
       {"PushRef x", "PushRef c", "LoadValue int32", "Cast int32->int8", "PushInt32 0x00000001",
        "AddInt32 left=int8", "StoreInt32 ="}},
      {"x = (uint8)d;", {"PushRef x", "PushRef d", "LoadValue double", "Cast double->uint8", "Cast uint8->int32", "StoreInt32 ="}},
      // constants of the plug-ins' two tables
      {"q = K1 + K2;",
       {"PushRef q", "PushInt32 0x00000007", "PushInt32 0xFFFFFFFF", "AddUInt32 left=int32", "Cast uint32->uint64",
        "StoreUInt64 ="}},
      // literals
      {"x = '\\n';", {"PushRef x", "PushInt32 0x0000000A", "StoreInt32 ="}},
      {"x = '\xE9';", {"PushRef x", "PushInt32 0xFFFFFFE9", "StoreInt32 ="}},
      {"d = 1.5;", {"PushRef d", "PushDouble 1.5", "StoreDouble ="}},
      {"q = 0x123456789;", {"PushRef q", "PushInt64 0x0000000123456789", "StoreUInt64 ="}},
      // a value statement drops its value; a reference statement its reference
      {"x;", {"PushRef x", "DropRef"}},
      {"3;", {"PushInt32 0x00000003", "PopValue int32"}},
      // arguments: defaults, omitted parameters, "..." boxing
      {"g(1)", {"PushInt32 0x00000001", "PushInt32 0x00000005", "CallPlugIn id=2 params=2 args=2 cells=2 return=0 plugin=#0"},
       Entry::Call},
      {"g1(1)", {"PushInt32 0x00000001", "CallPlugIn id=3 params=2 args=1 cells=1 return=0 plugin=#0"}, Entry::Call},
      {"g1(1, 2)",
       {"PushInt32 0x00000001", "PushInt32 0x00000002", "CallPlugIn id=3 params=2 args=2 cells=2 return=0 plugin=#0"},
       Entry::Call},
      {"pr(u, 1)",
       {"PushRef u", "LoadValue uint8", "TempVar uint8", "PushInt32 0x00000001", "TempVar int32",
        "CallPlugIn id=5 params=1 args=2 cells=4 return=0 plugin=#0", "FreeTemps"},
       Entry::Call},
      {"pr()", {"CallPlugIn id=5 params=1 args=0 cells=0 return=0 plugin=#0"}, Entry::Call},
      {"pr(p)", {"PushRef p", "CallPlugIn id=5 params=1 args=1 cells=2 return=0 plugin=#0", "FreeTemps"}, Entry::Call},
      {"buf(arr)", {"PushRef arr", "CallPlugIn id=7 params=1 args=1 cells=2 return=0 plugin=#0"}, Entry::Call},
      {"f(d)", {"PushRef d", "LoadValue int32", "CallPlugIn id=1 params=1 args=1 cells=1 return=0 plugin=#0"},
       Entry::Call},
      {"f(2.5)", {"PushDouble 2.5", "Cast double->int32", "CallPlugIn id=1 params=1 args=1 cells=1 return=0 plugin=#0"},
       Entry::Call},
      {"f(s.a)",
       {"PushRef s", "PushInt32 0x00000000", "AddUInt32 left=uint32", "LoadValue uint8", "Cast uint8->int32",
        "CallPlugIn id=1 params=1 args=1 cells=1 return=0 plugin=#0"},
       Entry::Call},
      // inside an expression a command must return a result
      {"x = f(1) + 1;",
       {"PushRef x", "PushInt32 0x00000001", "CallPlugIn id=1 params=1 args=1 cells=1 return=1 plugin=#0",
        "PushInt32 0x00000001", "AddInt32 left=int32", "StoreInt32 ="}},
      {"x = u8f() + 1;",
       {"PushRef x", "CallPlugIn id=10 params=0 args=0 cells=0 return=1 plugin=#0", "Cast uint8->int32",
        "PushInt32 0x00000001", "AddInt32 left=int32", "StoreInt32 ="}},
      // a type the plug-in does not know counts as uint8, for parameters and results
      {"x = pt(300);",
       {"PushRef x", "PushInt32 0x0000012C", "Cast int32->uint8", "CallPlugIn id=12 params=1 args=1 cells=1 return=1 plugin=#0",
        "Cast uint8->int32", "StoreInt32 ="}},
      {"two(i, 2)", {"PushRef i", "LoadValue int32", "PushInt32 0x00000002", "CallScript function=#0 two keep=0"}, Entry::Call},
  };
  for (const CodeCase& c : cases) {
    // The result is not compared, because x = p--; emits the instructions listed and then fails
    // with 5. For each row the code alone decides.
    compile(c.source, c.entry);
    EXPECT_EQ(ops(), c.code) << c.source;
    takeDetailText(parser_->detail());
  }
}

TEST_F(ExpressionParserTest, StringLiteralsBecomeNumberedHiddenVariables) {
  // The doubled backslash belongs to C++: the parser sees a backslash followed by t and replaces
  // the pair itself.
  ASSERT_EQ(compile("pr(\"abc\", \"tab\\there\")", Entry::Call), 0);
  ByteCodeManager& cm = parser_->codeManager();
  VariableEntry* first = nullptr;
  VariableEntry* second = nullptr;
  bool outside = false;
  // The literals are found under their running numbers. A script cannot reach them by name,
  // because a word that starts with a digit is read as a number.
  ASSERT_EQ(cm.findVariable("0", first, outside, true), 0);
  ASSERT_EQ(cm.findVariable("1", second, outside, true), 0);
  EXPECT_EQ(first->type, kTypeInt8);
  EXPECT_EQ(first->pointerDepth, 1);
  // Three characters and the terminating zero make four elements.
  EXPECT_EQ(first->dimensions, (std::vector<std::uint32_t>{4}));
  // The size is counted after the escape is replaced: "tab", the tab character and "here" are 8
  // characters, and the zero makes 9.
  EXPECT_EQ(second->dimensions, (std::vector<std::uint32_t>{9}));
  std::string text;
  ASSERT_EQ(second->variable->toString(text, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(text, "tab\there");
  EXPECT_EQ(ops(), (std::vector<std::string>{"PushRef 0", "PushRef 1",
                                             "CallPlugIn id=5 params=1 args=2 cells=4 return=0 plugin=#0",
                                             "FreeTemps"}));
  // The counter goes on across statements and is never reset.
  ASSERT_EQ(compile("buf(\"\")", Entry::Call), 0);
  // Two literals came from the first call and one from this one, so the next free number is 3 and
  // the new variable is called "2".
  EXPECT_EQ(parser_->literalCounter(), 3u);
  VariableEntry* third = nullptr;
  ASSERT_EQ(cm.findVariable("2", third, outside, true), 0);
  // Even an empty literal takes one element, for its terminating zero.
  EXPECT_EQ(third->dimensions, (std::vector<std::uint32_t>{1}));
}

// Nesting is bounded: a line of thousands of parentheses or signs is refused instead
// of exhausting the stack, and so is a default text that calls its own command.
TEST_F(ExpressionParserTest, DeepNestingIsRefused) {
  // A hundred levels must still compile, so the limit may not be set lower than that.
  EXPECT_EQ(compile("x = " + std::string(100, '(') + "1" + std::string(100, ')') + ";"), 0);
  EXPECT_EQ(compile("x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";"), 91);
  // A missing operand, as in x = i +;, gives 91 as well, so only the detail text shows that the
  // depth was the cause.
  EXPECT_EQ(takeDetailText(parser_->detail()), "(expression nested too deeply)");
  EXPECT_EQ(compile("x = " + std::string(5000, '!') + "1;"), 91);
  // A run of open brackets comes back as 56, the code that arr[i +] also gives.
  EXPECT_EQ(compile("x = arr" + std::string(3000, '[') + "1;"), 56);
  takeDetailText(parser_->detail());
  // Compiling the default calls self() again, which needs the default again, without end. The row
  // is static because plugIns_ keeps a pointer to it and outlives the test body.
  static constexpr ParameterDescriptor kSelf[] = {{"a", kTypeInt32, kKindScalar, 0, "self()"}};
  plugIns_.add("self", 11, kTypeInt32, kSelf, 1);
  // The depth error comes through as 91 and is not replaced by 111, the code for a default that
  // cannot be compiled.
  EXPECT_EQ(compile("self()", Entry::Call), 91);
  takeDetailText(parser_->detail());
}

// Names compare exactly while case checking is on; the look-ups ignore case once it
// is off (the scanner then lower-cases identifiers itself).
TEST_F(ExpressionParserTest, CaseCheckReachesEveryLookup) {
  declare("Mixed", kTypeInt32);
  EXPECT_EQ(compile("x = Mixed;"), 0);
  // The name is not found, so there is no usable right side and the code is 7, as for x = ; with
  // nothing there.
  EXPECT_EQ(compile("x = mixed;"), 7);
  parser_->setCaseCheck(false);
  EXPECT_FALSE(parser_->scanner().caseCheck());
  // Both spellings differ from the declared Mixed and x, so this compiles only if the search
  // through the variables ignores case too.
  EXPECT_EQ(compile("x = MIXED + X;"), 0);
  // Two pairs of PushRef and LoadValue show that both names were resolved to variables.
  EXPECT_EQ(names(), (std::vector<std::string>{"PushRef", "PushRef", "LoadValue", "PushRef", "LoadValue",
                                               "AddInt32", "StoreInt32"}));
  parser_->setCaseCheck(true);
}

TEST_F(ExpressionParserTest, ConstantNames) {
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{
           {"K1", true}, {"K2", true}, {"x", false}, {"f", false}, {"12", false}}) {
    input_.deliver(name);
    ASSERT_EQ(parser_->nextToken(), 0);
    // This starts as the wrong answer, so a call that never sets it fails the check below.
    bool found = !expected;
    // A variable, a command or a number is no error here: the result is 0 for every name, and only
    // found tells them apart.
    EXPECT_EQ(parser_->isConstantName(found), 0);
    EXPECT_EQ(found, expected) << name;
    // The rest of the command is read up to "execute", so that the next name delivered becomes the
    // current token.
    parser_->scanner().discardLine();
    while (parser_->currentToken().text != "execute") ASSERT_EQ(parser_->nextToken(), 0);
  }
}

TEST_F(ExpressionParserTest, FailedArgumentNamesItself) {
  EXPECT_EQ(compile("f(arr)", Entry::Call), 119);
  // The message gives the name of the parameter and its position, counted from 1.
  EXPECT_EQ(takeDetailText(parser_->detail()), "Argument a 1");
  // The third argument is the one that fails. The position counts parameter rows, though, and pr
  // has a single row, so the message says 1.
  EXPECT_EQ(compile("pr(1, arr, (void)x)", Entry::Call), 125);
  EXPECT_EQ(takeDetailText(parser_->detail()), "Argument args 1");  // every "..." argument
  EXPECT_EQ(compile("two(1, arr)", Entry::Call), 119);
  // For a script function the message gives only the position, although the parameters of two do
  // have names.
  EXPECT_EQ(takeDetailText(parser_->detail()), "Argument 2");
}

TEST_F(ExpressionParserTest, ParenthesizedExpressions) {
  parser_->codeManager().topLevel().code->reset();
  // The first group is complete and the second lacks its closing parenthesis, so two calls in a
  // row cover success and failure. The first call has to stop right at the second group for this
  // to work.
  input_.deliver("(u) (i ;");
  ASSERT_EQ(parser_->nextToken(), 0);
  bool parsed = false;
  bool pending = false;
  TypeSpec descriptor{kTypeInt32, kKindScalar, 0};
  ASSERT_EQ(parser_->parseParenthesized(parsed, pending, descriptor), 0);
  EXPECT_TRUE(parsed);
  // Pending means that only the reference has been emitted and the load is still to come. The list
  // of names further down confirms it: two PushRef and no LoadValue.
  EXPECT_TRUE(pending);
  EXPECT_EQ(descriptor.type, kTypeInt32);  // computed in int32 at least
  EXPECT_EQ(parser_->parseParenthesized(parsed, pending, descriptor), 44);
  // A pointer cannot be loaded as a value; the code is the one that x = (int8)p; gives, and no
  // instruction is emitted.
  ASSERT_EQ(parser_->loadValue(TypeSpec{kTypeInt32, kKindPointer, 1}), 142);
  // Converting a type to itself succeeds and adds no instruction, which the next check relies on.
  EXPECT_EQ(parser_->convertValue(kTypeInt32, kTypeInt32), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"PushRef", "PushRef"}));
  parser_->scanner().discardLine();
}

TEST_F(ExpressionParserTest, ConstantsForLabelsAndDimensions) {
  struct Case {
    const char* source;
    int code;
    std::uint64_t value;
    ScriptTypeCode type;
  };
  // Hex numbers are unsigned, uint32 as long as 32 bits are enough and uint64 beyond. A decimal
  // number is int32 if it fits: 12 does, while 3000000000 exceeds 2147483647 and becomes uint32. A
  // character is sign-extended first and then typed uint32, so '\xF0' gives 0xFFFFFFF0. A sign is
  // not part of a constant, so -1 gives 21.
  const Case cases[] = {
      {"0x10", 0, 16, kTypeUInt32},          {"0x100000000", 0, 0x100000000ull, kTypeUInt64},
      {"12", 0, 12, kTypeInt32},             {"3000000000", 0, 3000000000ull, kTypeUInt32},
      {"K1", 0, 7, kTypeInt32},              {"K2", 0, 0xFFFFFFFF, kTypeUInt32},
      {"'a'", 0, 97, kTypeUInt32},           {"'\xF0'", 0, 0xFFFFFFF0, kTypeUInt32},
      {"-1", 21, 0, 0},                      {"x", 21, 0, 0},
      {"\"s\"", 21, 0, 0},                   {"99999999999999999999", 36, 0, 0},
  };
  for (const Case& c : cases) {
    input_.deliver(c.source);
    ASSERT_EQ(parser_->nextToken(), 0);
    // The text is copied before the call, so that the check afterwards can tell whether the parser
    // has moved on.
    const std::string token = parser_->currentToken().text;
    bool matched = false;
    ParsedNumber value;
    EXPECT_EQ(parser_->parseConstant(matched, value), c.code) << c.source;
    EXPECT_EQ(parser_->currentToken().text, token) << "the constant stays current";
    // After an error value and type have no meaning, so the rows with a code leave them at 0.
    if (c.code == 0) {
      EXPECT_TRUE(matched);
      EXPECT_EQ(value.value, c.value) << c.source;
      EXPECT_EQ(value.type, c.type) << c.source;
    }
    parser_->scanner().discardLine();
    while (parser_->currentToken().text != "execute") ASSERT_EQ(parser_->nextToken(), 0);
  }
}

TEST_F(ExpressionParserTest, NamesThatCannotBeDeclared) {
  auto withBody = std::make_shared<FunctionRecord>();
  withBody->head.name = "done";
  // With code and symbols the record counts as defined, which takes its name outside with 131. The
  // function two, which has no body, stays free.
  withBody->code = std::make_unique<CodeGenerator>();
  withBody->symbols = std::make_unique<SymbolManager>();
  parser_->codeManager().permanentFunctions().push_back(withBody);
  const ParamDeclaration local = member("loc", kTypeInt32);
  VariableEntry* localEntry = nullptr;
  // The variable loc is added to the function's own symbols, so it can be in the way only inside
  // that function.
  ASSERT_EQ(withBody->symbols->addVariable(local, localEntry), 0);

  struct Case {
    const char* name;
    int outside;
    int inside;
  };
  // Inside a body only the function's own variables block a name: x, f and even int32 give 0
  // there, and loc alone gives 130. Outside, loc is free and the other kinds of names each have
  // their own code.
  const Case cases[] = {
      {"f", 128, 0},  {"x", 130, 0},    {"K1", 129, 0},   {"K2", 129, 0},   {"done", 131, 0},
      {"two", 0, 0},  // declared only
      {"int32", 132, 0}, {"S", 133, 0}, {"fresh", 0, 0}, {"loc", 0, 130},
  };
  for (const Case& c : cases) {
    for (const bool inside : {false, true}) {
      input_.deliver(c.name);
      ASSERT_EQ(parser_->nextToken(), 0);
      parser_->setInFunctionBody(inside);
      // The flag and the current function are changed together, so that the parser looks at the
      // symbols of done exactly while it counts as being inside a body.
      parser_->codeManager().setCurrentFunction(inside ? withBody.get() : nullptr);
      bool taken = false;
      const int expected = inside ? c.inside : c.outside;
      EXPECT_EQ(parser_->checkNameFree(taken), expected) << c.name << (inside ? " inside" : " outside");
      // The flag must agree with the code: it is true for every refusal and false for every free
      // name.
      EXPECT_EQ(taken, expected != 0);
      parser_->scanner().discardLine();
      while (parser_->currentToken().text != "execute") ASSERT_EQ(parser_->nextToken(), 0);
    }
  }
  // The last round ends inside the body, so both settings are put back to the top level.
  parser_->setInFunctionBody(false);
  parser_->codeManager().setCurrentFunction(nullptr);
}

TEST_F(ExpressionParserTest, TypeSpecifications) {
  struct Case {
    const char* source;
    bool matched;
    ScriptTypeCode type;
    std::int32_t depth;
    VariableKind kind;
    const char* typeName;
  };
  // The depth counts every asterisk, while the kind does not go beyond kKindPointerPointer. The
  // type name is kept as written, so tByteCount has the type kTypeSizeT but still carries its own
  // name. Int32 is not recognised, because case counts while case checking is on.
  const Case cases[] = {
      {"uint8 x", true, kTypeUInt8, 0, kKindScalar, "uint8"},
      {"int32 * p", true, kTypeInt32, 1, kKindPointer, "int32"},
      {"double ***q", true, kTypeDouble, 3, kKindPointerPointer, "double"},
      {"S *ps", true, kTypeStruct, 1, kKindPointer, "S"},
      {"tByteCount n", true, kTypeSizeT, 0, kKindScalar, "tByteCount"},
      {"x", false, 0, 0, 0, ""},
      {"Int32", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    input_.deliver(c.source);
    ASSERT_EQ(parser_->nextToken(), 0);
    bool matched = false;
    ParamDeclaration declaration;
    // A source that does not start with a type is no error: the result is 0 and only matched is
    // false.
    EXPECT_EQ(parser_->parseTypeSpec(matched, declaration), 0) << c.source;
    EXPECT_EQ(matched, c.matched) << c.source;
    if (c.matched) {
      EXPECT_EQ(declaration.type, c.type) << c.source;
      EXPECT_EQ(declaration.pointerDepth, c.depth) << c.source;
      EXPECT_EQ(declaration.kind, c.kind) << c.source;
      EXPECT_EQ(declaration.typeName, c.typeName) << c.source;
      EXPECT_EQ(parser_->currentToken().kind, TOKEN_IDENTIFIER) << "the name follows";
    }
    parser_->scanner().discardLine();
    while (parser_->currentToken().text != "execute") ASSERT_EQ(parser_->nextToken(), 0);
  }
}

// Statements compiled by the expression parser and run by the virtual machine: the
// values they leave in the variables.
class ExpressionRunTest : public ExpressionParserTest {
 protected:
  // Compiles every statement of `source` and runs them; the compile error or the
  // run's result.
  int run(const std::string& source) {
    ByteCodeManager& cm = parser_->codeManager();
    cm.topLevel().code->reset();
    input_.deliver(source);
    int result = parser_->nextToken();
    // Each round compiles one statement, and all of them go into the same top-level code, so the
    // whole source runs in one piece.
    while (result == 0 && parser_->currentToken().text != "execute") {
      bool parsed = false;
      bool pending = false;
      // A new descriptor for every round keeps the type of one statement from reaching the next.
      TypeSpec descriptor;
      result = parser_->parseAssignmentStatement(parsed, pending, descriptor);
      if (result == 0 && !parsed) result = -1;
      // The statement parser stops in front of the semicolon. It has to be read here, or the next
      // round would start on it.
      if (result == 0) result = parser_->expectSemicolon();
    }
    if (result != 0) {
      // The rest of a refused source is thrown away, so that the next run does not begin in the
      // middle of it.
      parser_->scanner().discardLine();
      while (parser_->currentToken().text != "execute") parser_->nextToken();
      return result;
    }
    // The code has to be ended before it can run. A failure gives -2, which differs from the
    // compile errors and from the -1 above.
    if (cm.emitEnd() != 0) return -2;
    VirtualMachine vm(nullptr, &cm.topLevel(), nullptr, &cm);
    // Adding 1000 keeps the machine's results apart from the compile error codes: 1000 stands for
    // a run that ended with 0.
    return static_cast<int>(vm.execute(&cm.topLevel())) + 1000;
  }

  // Numbers of every type come back as double, which is exact for integers up to 2 to the power of
  // 53; the largest one expected here is 4886718346. A missing variable fails the check and gives
  // -12345.
  double value(const std::string& name, std::uint32_t index = 0) {
    VariableEntry* entry = nullptr;
    bool outside = false;
    EXPECT_EQ(parser_->codeManager().findVariable(name, entry, outside, true), 0) << name;
    if (entry == nullptr || entry->variable == nullptr) return -12345;
    if (entry->type == kTypeDouble) {
      double out = 0;
      entry->variable->getDouble(out, index);
      return out;
    }
    // The upper half of the uint64 range does not fit into an int64, so this type needs a getter
    // of its own.
    if (entry->type == kTypeUInt64) {
      std::uint64_t out = 0;
      entry->variable->getUInt64(out, index);
      return static_cast<double>(out);
    }
    if (entry->type == kTypeBool) {
      bool out = false;
      entry->variable->getBool(out, index);
      return out ? 1 : 0;
    }
    // The remaining integer types are read as int64, so a negative int8 or int16 keeps its sign.
    std::int64_t out = 0;
    entry->variable->getInt64(out, index);
    return static_cast<double>(out);
  }
};

TEST_F(ExpressionRunTest, ValuesOfOperatorsCastsAndLiterals) {
  struct Case {
    const char* source;
    const char* variable;
    double expected;
  };
  // Variables keep their values from row to row: m[3][4] + m[1][2] gives 9 + 7 = 16 with the 7
  // stored by the row before. Results wrap to the width of their type, so 100 + 100 in an int8 is
  // 200 - 256 = -56, and K1 * 2 + K2 is 14 - 1 = 13 in uint32. A leading zero does not mean octal:
  // 0x10 + 010 is 16 + 10. The order of the operands counts too, since 0.5 + i / 2 divides as
  // double while i / 2 + 0.5 divides as integer.
  const Case cases[] = {
      // precedence and grouping
      {"x = 2 + 3 * 4;", "x", 14},
      {"x = (2 + 3) * 4;", "x", 20},
      {"x = 2 * 3 exp 2;", "x", 18},
      {"x = 2 exp 3 exp 2;", "x", 64},
      {"x = 10 - 4 - 3;", "x", 3},
      {"x = 7 / 2 * 2;", "x", 6},
      {"x = -7 % 3;", "x", -1},
      {"x = 1 << 4 | 1;", "x", 17},
      {"x = 6 & 3 ^ 1;", "x", 3},
      {"x = 1 | 2 ^ 3;", "x", 1},
      {"x = 1 + 2 << 1;", "x", 6},
      {"x = 1 < 2 == 1;", "x", 1},
      {"x = 0 || 3 && 0;", "x", 0},
      {"x = !0 + ~0;", "x", 0},
      {"x = - -3;", "x", 3},
      {"b = 3 > 2;", "b", 1},
      // classes: the wider operand decides
      {"d = 7 / 2.0;", "d", 3.5},
      {"d = 7 / 2;", "d", 3},
      {"d = (double)7 / 2;", "d", 3.5},
      // the right operand starts from the left one's class, so i / 2 is a double division
      {"i = 7; d = 0.5 + i / 2;", "d", 4},
      {"i = 7; d = i / 2 + 0.5;", "d", 3.5},
      {"q = 0x123456789 + 1;", "q", 4886718346.0},
      {"u = 255; x16 = u + 1;", "x16", 256},
      {"u = 250; u += 10;", "u", 4},
      {"c = -3; x = c * 2;", "x", -6},
      // casts
      {"x = (int8)300;", "x", 44},
      {"x = (uint8)-1;", "x", 255},
      {"x = (int16)70000;", "x", 4464},
      {"d = 2.9; x = (int32)d;", "x", 2},
      {"d = -2.9; x = (int32)d + 0;", "x", -2},
      // sizeof
      {"x = sizeof(S) + sizeof(int64 *) + sizeof(uint16) + sizeof(double);", "x", 31},
      {"d = 0.5 * sizeof(int32);", "d", 2},
      // literals and escapes
      {"x = 'A' + 1;", "x", 66},
      {"x = '\\t';", "x", 9},
      {"x = '\\\\';", "x", 92},
      {"x = K1 * 2 + K2;", "x", 13},
      {"x = 0x10 + 010;", "x", 26},
      // increments
      {"x = 5; x++; ++x;", "x", 7},
      {"x = 5; i = x++ + 10;", "i", 15},
      {"x = 5; i = x-- * 2;", "x", 4},
      // arrays, sub-arrays and structure members
      {"m[1][2] = 7; x = m[1][2];", "x", 7},
      {"m[3][4] = 9; x = m[3][4] + m[1][2];", "x", 16},
      {"a3[1][2][3] = 5; x = a3[1][2][3] * 2;", "x", 10},
      {"arr[3] = 100; arr[3] += 100; x = arr[3];", "x", -56},
      {"s.b = 100000; s.a = 7; x = s.b + s.a;", "x", 100007},
      {"s.a = 7; s.b = 1; s.c[2] = 9; s.c[5] = 1; x = s.c[2] + s.a;", "x", 16},
      {"s.b = 3; s.c[5] = 1; s.w[0] = 500; s.w[2] = 40000; x = s.w[0] + s.b + s.w[2];", "x", 40503},
      {"s.a = 1; s.a++; x = s.a;", "x", 2},
  };
  for (const Case& c : cases) {
    // A row that does not run ends the test, because later rows read what earlier ones have
    // stored.
    ASSERT_EQ(run(c.source), 1000) << c.source;
    EXPECT_EQ(value(c.variable), c.expected) << c.source;
  }
}

TEST_F(ExpressionRunTest, PointersAndReferences) {
  struct Case {
    const char* source;
    const char* variable;
    double expected;
  };
  // Several rows pack their comparisons into one number with the weights 1, 2, 4 and 8, so that
  // the result tells which of them held: 5 means that the first and the third were true. Pointers
  // move by elements and run on across rows: dm has rows of three, so &dm[0][0] + 4 is dm[1][1].
  // An offset of 2.5 moves two whole elements.
  const Case cases[] = {
      {"x = 5; p = &x; *p = 6;", "x", 6},
      {"x = 5; p = &x; *p += 4; i = *p * 2;", "i", 18},
      {"m[1][0] = 3; m[1][1] = 4; p = m[1]; i = p[1] * 10 + *p;", "i", 43},
      {"m[2][3] = 8; p = m[2]; p += 3; i = *p;", "i", 8},
      {"m[2][3] = 8; m[2][4] = 9; p = m[2]; p++; p++; ++p; i = *p + p[1];", "i", 17},
      {"m[0][0] = 1; m[0][1] = 2; p = m[0]; p2 = m[0]; b = p == p2; p2++; i = b + (p != p2) * 2;", "i", 3},
      // addresses compared with pointers and with each other, in either order
      {"p = &x; i = (p == &x) + (p != &x) * 2 + (&x == p) * 4 + (&i == p) * 8;", "i", 5},
      {"p = &m[1][2]; i = (p == &m[1][2]) + (&m[1][3] == p) * 2 + (p != &m[1][3]) * 4;", "i", 5},
      {"i = (&m[0][0] != &m[0][1]) + (&m[2][1] == &m[2][1]) * 2 + (&x == &i) * 4;", "i", 3},
      {"p = &m[0][1]; p2 = &m[0][0] + 1; i = (p == p2) + (&m[0][0] + 1 == p) * 2;", "i", 3},
      // double pointers and arrays move by elements as the others do
      {"da[2] = 3.5; pd = da + 2; d = *pd;", "d", 3.5},
      {"da[2] = 3.5; pd = &da[1]; d = *(pd + 1) + (pd + 1 == &da[2]) * 10;", "d", 13.5},
      {"da[1] = 2.5; pd = da; pd += 3; pd = pd - 2; d = *pd;", "d", 2.5},
      {"dm[1][1] = 7.5; pd = dm[1] + 1; d = *pd; pd = &dm[0][0] + 4; d = d + *pd;", "d", 15},
      {"m[0][2] = 6; d = 2.5; p = m[0] + d; i = *p;", "i", 6},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.source), 1000) << c.source;
    EXPECT_EQ(value(c.variable), c.expected) << c.source;
  }
}

TEST_F(ExpressionRunTest, StructureMembersDoNotOverlap) {
  // All writes are done before anything is read, so a write that spills into a neighbour is
  // noticed. The closest pair is c[5] at offset 10 and w[0] at 11.
  ASSERT_EQ(run("s.a = 1; s.b = 0x02030405; s.c[0] = 6; s.c[5] = 11; s.w[0] = 0x0D0C; s.w[2] = 0x1110;"), 1000);
  // The members keep their contents between the two runs. The 0x1110 in w[2] is reduced by 0x1100
  // because u is a uint8 and can hold only the remaining 0x10.
  ASSERT_EQ(run("x = s.a; i = s.b; j = s.c[0] + s.c[5] * 256; x16 = s.w[0]; u = s.w[2] - 0x1100;"), 1000);
  EXPECT_EQ(value("x"), 1);
  EXPECT_EQ(value("i"), 0x02030405);
  EXPECT_EQ(value("j"), 6 + 11 * 256);
  EXPECT_EQ(value("x16"), 0x0D0C);
  EXPECT_EQ(value("u"), 0x10);
}

TEST(ExpressionEscapes, ReplacedLeftToRight) {
  struct Case {
    std::string text;
    int code;
    std::string out;
  };
  // Two backslashes and an n give a backslash and an n, because the first pair is used up before
  // the n is looked at. A backslash at the very end becomes a zero character; its expected text
  // needs an explicit length of 4, since a plain literal would end at the zero. Hex and octal
  // forms are refused with 13, and so is \N, as case counts.
  const Case cases[] = {
      {"plain", 0, "plain"},
      {R"(a\"b\'c\?d\\e)", 0, "a\"b'c?d\\e"},
      {R"(\a\b\f\n\r\t\v)", 0, "\a\b\f\n\r\t\v"},
      {R"(\\n)", 0, "\\n"},
      {"end\\", 0, std::string("end\0", 4)},
      {R"(\x41)", 13, ""},
      {R"(\0)", 13, ""},
      {R"(\N)", 13, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ParseMathExpressions::replaceEscapes(c.text, out), c.code) << c.text;
    // The output is compared only on success; what a refused text leaves in out is not fixed here.
    if (c.code == 0) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
}

}  // namespace
