// The expression level of the script compiler: operators in eleven precedence
// levels, casts, sizeof, address-of and dereference, indexing and member access,
// literals, and the calls of plug-in commands and script functions with their
// arguments. Code is emitted through the code manager while the tokens are read;
// there is no syntax tree. Every operation returns 0 or a compile error code.
//
// An expression descriptor is a TypeSpec whose `type` holds the class the operand is
// computed in (1 to 10; after a cast, the cast's type code), with the operand's kind
// and pointer depth. On entry to the expression operations its `type` is the
// expected class: the class the caller wants the expression computed in at least.
// A result is either a value (one cell) or, when `pending` is set, a reference {entry,
// element index} whose value has not been loaded yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/BaseParser.h"
#include "engine/NumberParsing.h"
#include "engine/ParamDeclaration.h"
#include "engine/ScriptTypeCode.h"

struct CommandDescriptor;
struct ParameterDescriptor;
struct FunctionRecord;
struct VariableEntry;
class PlugInBase;

class ParseMathExpressions : public BaseParser {
 public:
  ParseMathExpressions();
  ~ParseMathExpressions() override;

  // One expression at the logical-or level, without assignment. `descriptor.type` is
  // the expected class on entry.
  int parseExpression(bool& parsed, bool& pending, TypeSpec& descriptor);
  // "(" expression ")" when the current token is "("; the inner expression is computed
  // in int32 at least. 44 when the ")" is missing.
  int parseParenthesized(bool& parsed, bool& pending, TypeSpec& descriptor);
  // A unary expression, then an assignment or the end of an expression statement (the
  // ';' itself is left for the caller). Leaves nothing on the stack.
  int parseAssignmentStatement(bool& parsed, bool& pending, TypeSpec& descriptor);
  // A call of the plug-in command or script function named by the current token.
  // `resultFlag` true: the call stands inside an expression and must leave a result.
  int parseCall(bool& matched, TypeSpec& result, bool resultFlag);
  // A type name (built-in, plug-in or structure) followed by any number of "*". The
  // declaration gets the type code (11 for a structure), type name, depth and kind.
  int parseTypeSpec(bool& matched, ParamDeclaration& declaration);
  // A constant for case labels and array dimensions; the token stays current.
  int parseConstant(bool& matched, ParsedNumber& value);
  // Whether the current token may not be declared: 0 or the clash's error code, with
  // `taken` set on a clash.
  int checkNameFree(bool& taken);
  // LoadValue of the descriptor's class; 142 unless it is a scalar of depth 0.
  int loadValue(const TypeSpec& descriptor);
  // Cast of the value on top of the stack, unless the two are equal.
  int convertValue(ScriptTypeCode sourceClass, ScriptTypeCode targetType);
  // Whether the current token names a plug-in constant.
  int isConstantName(bool& found);
  // One argument for a parameter {type, kind, depth} (kind 7: "..."); an omitted
  // argument compiles `defaultText` in its place when there is one. `cells` is the
  // number of stack cells the argument takes.
  int parseArgument(bool& parsed, std::uint32_t& cells, const TypeSpec& parameter, const std::string& defaultText);

  // Set while a function body is compiled: names are then checked against the
  // function's own variables only.
  bool inFunctionBody() const { return inFunctionBody_; }
  void setInFunctionBody(bool inside) { inFunctionBody_ = inside; }
  // The number the next string literal's hidden variable is named by.
  std::uint64_t literalCounter() const { return literalCounter_; }

  // The text of a string or character literal with its escape sequences replaced;
  // 13 for an unknown escape.
  static int replaceEscapes(const std::string& text, std::string& out);

 protected:
  // An operand as it is parsed: its descriptor, whether one was recognised, whether
  // it is a pending reference, and for a variable the declaration that indexing and
  // member access need.
  struct Operand {
    TypeSpec d;
    bool parsed = false;
    bool pending = false;
    ParamDeclaration declaration;  // its `type` is the operand's own type
    bool structMember = false;     // the declaration is a structure member's
    bool wideIndex = false;        // the latest [ ] index kept its 64 bits
    // The reference names a slot that holds a pointer: an element of a pointer array,
    // or what a pointer to pointers designates. Assignment, "&" and "*" use the slot
    // itself; pointer arithmetic and a further index use the pointer stored in it.
    bool pointerSlot = false;

    // A pending reference to a scalar value, which an operator loads. A scalar of
    // non-zero depth (an address taken with "&") is an address and stays a reference.
    bool holdsScalarReference() const { return pending && d.kind == kKindScalar && d.pointerDepth == 0; }
  };

  // The source position stamped on the next instruction. The file name is the
  // parser's own copy, which lives as long as the parser.
  struct Site {
    const std::string& file;
    std::int32_t line = 0;
  };
  Site site();

  // Mapped code-manager emits at the current position.
  int emitLoad(ScriptTypeCode type);
  // Loads a pending scalar operand in `cls`. A structure member is read at its own
  // width (the structure's storage is bytes) and then converted.
  int loadOperand(const Operand& op, ScriptTypeCode cls);
  int emitCastTo(ScriptTypeCode source, ScriptTypeCode target);
  int emitConstant(std::uint64_t value, ScriptTypeCode type);

  int parseLevel(int level, Operand& op);
  int binaryStep(int level, std::uint32_t index, Operand& left, ScriptTypeCode& rightExpected);
  int parseCastExpression(Operand& op);
  int parseUnary(Operand& op);
  int parseUnaryBody(Operand& op);
  int parsePostfix(Operand& op);
  int parsePrimary(Operand& op);
  int parseIdentifier(Operand& op);
  int parseStringLiteral(Operand& op);
  int parseSizeof(Operand& op);
  int pushVariable(const std::string& name, Operand& op);
  // The PushRef of a variable the lookup found, and the operand it makes.
  int pushEntry(VariableEntry& entry, Operand& op);
  int parseMember(Operand& op, bool arrow, ScriptTypeCode expected);
  int parseIndex(Operand& op, std::uint32_t& count);
  int finishIndices(Operand& op, std::uint32_t count);
  int parseDereference(Operand& op);
  // A pointer slot's reference becomes the element its pointer designates, reached as
  // a buffer's element is (a NULL slot ends the run with the null dereference).
  int resolvePointerSlot(Operand& op);
  // Raises the expected class to the primary's class, or converts a value to it.
  int adjustClass(Operand& op, ScriptTypeCode primaryType);

  int callPlugIn(const CommandDescriptor& command, PlugInBase* plugIn, TypeSpec& result, bool resultFlag);
  int callScript(FunctionRecord& function, TypeSpec& result, bool resultFlag);
  int parseArgumentOnce(bool& parsed, std::uint32_t& cells, const TypeSpec& parameter);

  // Binary operator index of the current token at a level (0 when none).
  std::uint32_t binaryOperatorAt(int level) const;
  bool isOperator(std::string_view text) const;

  // Operands nested inside each other (parentheses, prefix operators, brackets, call
  // arguments, default texts) at most this deep, so the parser's recursion stays
  // bounded whatever the script line holds.
  static constexpr std::uint32_t kMaxNesting = 128;

  std::uint64_t literalCounter_ = 0;
  bool inFunctionBody_ = false;
  std::uint32_t nesting_ = 0;
  // The file names positions have named, kept for the sites that refer to them.
  std::unordered_set<std::string> siteFiles_;
  const std::string* lastSiteFile_ = nullptr;
};
