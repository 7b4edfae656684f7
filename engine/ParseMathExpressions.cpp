// Operators, operands, casts, literals, indexing and member access of the
// expression parser. Calls and arguments are in ParseCalls.cpp.
#include "engine/ParseMathExpressions.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/CompileErrors.h"
#include "PlugIns/framework/PlugInTables.h"

namespace {

// On success code is the operator's position in the table, 0 for "=" up to 9 for ">>=", and it
// goes unchanged into emitStore. parseAssignmentStatement also tests it by number (1 to 5, and 1
// and 2 for "+=" and "-="), so the order of the table is part of the contract. When nothing
// matches, code keeps the caller's value.
bool isAssignmentOperator(const Token& token, std::uint32_t& code) {
  if (token.kind != TOKEN_OPERATOR) return false;
  static constexpr const char* kOperators[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "<<=", ">>="};
  for (std::uint32_t i = 0; i < std::size(kOperators); ++i) {
    if (token.text == kOperators[i]) {
      code = i;
      return true;
    }
  }
  return false;
}

// The value of a character literal: its first character, sign-extended from 8 bits.
std::uint32_t characterValue(const std::string& text) {
  // An empty literal has the value 0. Otherwise the cast through int8 does the sign extension: the
  // byte 0xE9 becomes -23 and is returned as 0xFFFFFFE9.
  if (text.empty()) return 0;
  const auto signedChar = static_cast<std::int8_t>(static_cast<unsigned char>(text.front()));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(signedChar));
}

// Each depth of two or more shares kKindPointerPointer, so the kind alone does not tell ** from
// ***; code that needs the difference has to look at pointerDepth as well.
VariableKind kindForDepth(std::int32_t depth) {
  if (depth == 0) return kKindScalar;
  return depth == 1 ? kKindPointer : kKindPointerPointer;
}

}  // namespace

ParseMathExpressions::ParseMathExpressions() = default;
ParseMathExpressions::~ParseMathExpressions() = default;

// ---- small helpers ------------------------------------------------------------------

ParseMathExpressions::Site ParseMathExpressions::site() {
  std::int32_t line = 0;
  const std::string& file = scanner_.positionFile(line);
  // The name is looked up in siteFiles_ again only when it differs from the last one. Inserting a
  // name that is already there yields the stored element, so consecutive sites in one file share a
  // single stored string and cost one comparison.
  if (lastSiteFile_ == nullptr || *lastSiteFile_ != file) lastSiteFile_ = &*siteFiles_.insert(file).first;
  return Site{*lastSiteFile_, line};
}

bool ParseMathExpressions::isOperator(std::string_view text) const {
  // Operators are one to three characters: compared in place, not through memcmp.
  if (currentToken_.kind != TOKEN_OPERATOR || currentToken_.text.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (currentToken_.text[i] != text[i]) return false;
  return true;
}

int ParseMathExpressions::emitLoad(ScriptTypeCode type) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitLoadValue(type, where.file, where.line));
}

int ParseMathExpressions::loadOperand(const Operand& op, ScriptTypeCode cls) {
  // An ordinary operand can be loaded directly in the wanted class. A structure member is loaded
  // in the class of its declared type first and converted afterwards. This method leaves
  // op.pending as it was: a caller that goes on using the operand has to clear it, or the value
  // would be loaded a second time.
  if (!op.structMember) return emitLoad(cls);
  const ScriptTypeCode own = ScriptTypeClass(op.declaration.type);
  if (const int result = emitLoad(own); result != 0) return result;
  return own == ScriptTypeClass(cls) ? 0 : emitCastTo(own, cls);
}

int ParseMathExpressions::emitCastTo(ScriptTypeCode source, ScriptTypeCode target) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitCast(source, target, where.file, where.line));
}

int ParseMathExpressions::emitConstant(std::uint64_t value, ScriptTypeCode type) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitPushConstant(value, type, where.file, where.line));
}

int ParseMathExpressions::loadValue(const TypeSpec& descriptor) {
  // Pointers and arrays have no single value to load, so anything but a plain scalar is refused
  // before an instruction is emitted.
  if (descriptor.kind != kKindScalar || descriptor.pointerDepth != 0) return CE_INVALID_INDIRECTION;
  return emitLoad(descriptor.type);
}

int ParseMathExpressions::convertValue(ScriptTypeCode sourceClass, ScriptTypeCode targetType) {
  // Equal codes need no instruction, so the value stays on the stack untouched.
  if (sourceClass == targetType) return 0;
  return emitCastTo(sourceClass, targetType);
}

int ParseMathExpressions::isConstantName(bool& found) {
  found = false;
  if (currentToken_.kind != TOKEN_IDENTIFIER) return 0;
  std::uint32_t value = 0;
  bool hit = false;
  // Two constant tables are searched, the second when the first has no hit. CM_NOT_FOUND is an
  // ordinary answer here and not an error; other failures end the lookup with found still false.
  // The value itself is dropped, as the caller asks just whether the name is taken.
  int result = codeManager().findConstant(currentToken_.text, value, hit, caseCheck_);
  if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
  if (!hit) {
    result = codeManager().findConstant2(currentToken_.text, value, hit, caseCheck_);
    if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
  }
  found = hit;
  return 0;
}

int ParseMathExpressions::replaceEscapes(const std::string& text, std::string& out) {
  // The output is cleared before the input is read, so the two strings must be different objects.
  // After an error the output holds the part converted so far.
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == text.size()) {
      out.push_back('\0');  // a backslash at the very end
      break;
    }
    // The character after the backslash is consumed together with it, so in \\n the second
    // backslash is output and the n stays a plain letter. Numeric escapes are not in the list:
    // \x41 and \0 both end in CE_INVALID_CHARACTER_TOKEN.
    const char next = text[++i];
    switch (next) {
      case '"':
      case '\'':
      case '?':
      case '\\': out.push_back(next); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default: return CE_INVALID_CHARACTER_TOKEN;
    }
  }
  return 0;
}

// ---- entry points -------------------------------------------------------------------

int ParseMathExpressions::parseExpression(bool& parsed, bool& pending, TypeSpec& descriptor) {
  parsed = false;
  pending = false;
  Operand op;
  // The descriptor works in both directions: its type goes in as the class the caller expects and
  // comes out as the class that was computed. It is overwritten only if an operand was parsed.
  // With pending set on return, the stack holds a reference and the caller still has to load it.
  op.d = descriptor;
  const int result = parseLevel(1, op);
  parsed = op.parsed;
  pending = op.pending;
  if (op.parsed) descriptor = op.d;
  return result;
}

int ParseMathExpressions::parseParenthesized(bool& parsed, bool& pending, TypeSpec& descriptor) {
  parsed = false;
  pending = false;
  // Without an opening parenthesis nothing is consumed and parsed stays false with result 0, which
  // lets the caller try something else.
  if (!isOperator("(")) return 0;
  if (const int result = nextToken(); result != 0) return result;
  Operand op;
  op.d = descriptor;
  // The content is computed from int32 upwards whatever class the caller's descriptor names, so
  // the class found inside the parentheses is the one reported back.
  op.d.type = kTypeInt32;
  if (const int result = parseLevel(1, op); result != 0) return result;
  if (!isOperator(")")) return CE_NO_END_PAREN;
  if (const int result = nextToken(); result != 0) return result;
  parsed = op.parsed;
  pending = op.pending;
  if (op.parsed) descriptor = op.d;
  return 0;
}

int ParseMathExpressions::parseAssignmentStatement(bool& parsed, bool& pending, TypeSpec& descriptor) {
  parsed = false;
  pending = false;
  Operand target;
  target.d = descriptor;
  // The target is read as a unary expression and not through parseLevel, so that the assignment
  // operator is still the current token afterwards and a variable is left as a reference. The
  // store then finds that reference below the value of the right side.
  if (const int result = parseUnary(target); result != 0) return result;
  if (!target.parsed) return 0;
  parsed = true;
  descriptor = target.d;

  const Site where = site();
  // Calls that return a value and a postfix step such as x++ on a scalar end up here, because they
  // leave a value and not a reference. The value has to come off again or the stack would grow
  // with each such statement. The token that follows is not checked on this path.
  if (!target.pending) {
    // An expression statement that left a value: drop it.
    return mapGeneratorResult(codeManager().emitPopValue(target.d.type, where.file, where.line));
  }
  // The declared type is used for the store, not target.d.type: adjustClass may have raised the
  // latter to the expected class, while the storage still has the width of its declaration.
  const ScriptTypeCode targetType = target.declaration.type;
  if (target.d.kind == kKindVariadic) return CE_LVAR_ILLEGAL_TYPE;
  // A buffer with a pointer depth is an array as a whole. Its elements can be assigned, since an
  // index turns the kind into a scalar, but the array itself cannot be made to designate something
  // else.
  if (target.d.kind == kKindBuffer && target.d.pointerDepth != 0) return CE_REASSIGN_ARRAY;
  if (target.d.kind == kKindScalar && targetType == kTypeVoid && target.d.pointerDepth == 0)
    return CE_LVAR_ILLEGAL_TYPE;

  std::uint32_t code = 0;
  // A reference with no assignment behind it is legal just before a semicolon. "++x;" is such a
  // case: the prefix form leaves the reference on the stack after stepping, and it is dropped
  // here.
  if (!isAssignmentOperator(currentToken_, code)) {
    if (!isSemicolon()) return CE_INVALID_ASSIGNMENT;
    return mapGeneratorResult(codeManager().emitDropRef(where.file, where.line));
  }
  // An address taken with "&" names no storage of its own to assign to.
  if (target.d.kind == kKindScalar && target.d.pointerDepth != 0) return CE_LVAR_ILLEGAL_TYPE;
  if (const int result = nextToken(); result != 0) return result;

  Operand right;
  // The right side starts in int32 and widens by itself when it contains a wider operand; the
  // conversion to the target's type follows once, just before the store.
  right.d = TypeSpec{kTypeInt32, kKindScalar, 0};
  if (const int result = parseLevel(1, right); result != 0) return result;
  if (!right.parsed) return CE_INVALID_EXPRESSION;

  if (right.pending) {
    if (target.d.kind == kKindScalar) {
      if (right.d.kind != kKindScalar) return CE_LVAR_ILLEGAL_TYPE;
      // An address on the right of a scalar target: its depth cannot match.
      if (right.d.pointerDepth != target.d.pointerDepth) return CE_POINTER_DEPTH_MISMATCH;
      if (const int result = loadOperand(right, right.d.type); result != 0) return result;
      right.pending = false;
    } else if (right.holdsScalarReference()) {
      // The target is a pointer kind here and the right side a scalar still held by reference.
      // Plain "=" and the codes above 5 are refused. For the others the value is loaded first,
      // because the store needs the number and not the place where it is kept.
      if (code < 1 || code > 5) return CE_INVALID_EXPRESSION;
      if (const int result = loadOperand(right, right.d.type); result != 0) return result;
      right.pending = false;
    }
  }
  // "+=" and "-=" may combine a pointer with a plain number, the other operators need equal
  // depths. p += 3 has depths 1 and 0 with code 1 and passes; p *= 3 has the same depths with code
  // 3 and gives CE_POINTER_DEPTH_MISMATCH.
  if (code != 1 && code != 2 && right.d.pointerDepth != target.d.pointerDepth) return CE_POINTER_DEPTH_MISMATCH;
  // A value is converted only for a plain scalar target. An int32 result stored in a double
  // variable is cast here, so that emitStore receives the value in the target's own type. Pointer
  // targets skip this, as a reference is not a number to convert.
  if (target.d.kind == kKindScalar && target.d.pointerDepth == 0 && targetType != right.d.type) {
    if (const int result = emitCastTo(right.d.type, targetType); result != 0) return result;
  }
  const Site storeSite = site();
  const int stored = codeManager().emitStore(code, targetType, target.d.kind, storeSite.file, storeSite.line);
  if (stored != CM_SUCCESS) return mapGeneratorResult(stored);
  pending = false;
  return 0;
}

int ParseMathExpressions::parseTypeSpec(bool& matched, ParamDeclaration& declaration) {
  matched = false;
  // A token that names no type returns 0 with matched false, consumes nothing and leaves the
  // declaration untouched, so the caller can go on to other kinds of statement with the same
  // token.
  if (currentToken_.kind != TOKEN_IDENTIFIER) return 0;
  const std::string name = currentToken_.text;
  bool found = false;
  ScriptTypeCode type = kTypeVoid;
  int result = codeManager().findTypeName(name, found, type, caseCheck_);
  if (result != CM_SUCCESS) return mapGeneratorResult(result);
  if (!found) {
    codeManager().isStructType(name, found, type, caseCheck_);
    if (!found) return 0;
    // The type code reported for a structure is replaced by the general kTypeStruct. Which
    // structure it is can then be told only from typeName, which parseMember hands to findMember.
    type = kTypeStruct;
  }
  if ((result = nextToken()) != 0) return result;
  std::int32_t depth = 0;
  // Every star is consumed, and the current token afterwards is the first one behind them, where a
  // declaration has its name. Two stars give depth 2 and kKindPointerPointer.
  while (isOperator("*")) {
    ++depth;
    if ((result = nextToken()) != 0) return result;
  }
  declaration.type = type;
  declaration.typeName = name;
  declaration.pointerDepth = depth;
  declaration.kind = kindForDepth(depth);
  matched = true;
  return 0;
}

int ParseMathExpressions::parseConstant(bool& matched, ParsedNumber& value) {
  matched = false;
  // The constant stays the current token on success, so the caller has to step past it, as
  // parseDimensions does. A sign is an operator token and therefore ends in CE_ILLEGAL_CONSTANT,
  // like a fraction. A return of 0 implies matched is true.
  switch (currentToken_.kind) {
    case TOKEN_HEX:
      if (ParseHexNumber(currentToken_.text, value) != 0) return CE_INVALID_HEX_VALUE;
      break;
    case TOKEN_INTEGER:
      if (ParseDecimalNumber(currentToken_.text, value) != 0) return CE_INVALID_INTEGER_VALUE;
      break;
    case TOKEN_IDENTIFIER: {
      std::uint32_t constant = 0;
      bool found = false;
      int result = codeManager().findConstant(currentToken_.text, constant, found, caseCheck_);
      if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
      if (found) {
        // Constants of the first table are signed: 0xFFFFFFFF is widened through int32 to 64 bits
        // of ones, which is -1. The second table below is unsigned, so there the same bits stay
        // 0x00000000FFFFFFFF.
        value.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(constant)));
        value.type = kTypeInt32;
        break;
      }
      result = codeManager().findConstant2(currentToken_.text, constant, found, caseCheck_);
      if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
      if (!found) return CE_ILLEGAL_CONSTANT;
      value.value = constant;
      value.type = kTypeUInt32;
      break;
    }
    case TOKEN_CHARACTER: {
      std::string text;
      if (const int result = replaceEscapes(currentToken_.text, text); result != 0) return result;
      value.value = characterValue(text);
      value.type = kTypeUInt32;
      break;
    }
    default: return CE_ILLEGAL_CONSTANT;
  }
  matched = true;
  return 0;
}

int ParseMathExpressions::checkNameFree(bool& taken) {
  taken = false;
  // This is a reference into the current token, so nextToken must not be called while the checks
  // run. checkDeclaredName puts the declared name into the current token for this purpose.
  const std::string& name = currentToken_.text;
  ByteCodeManager& cm = codeManager();
  // The flag is set just for a real clash. A lookup that fails for another reason also returns a
  // non-zero code, but leaves taken false.
  auto clash = [&taken](int code) {
    taken = true;
    return code;
  };

  VariableEntry* entry = nullptr;
  // Inside a body a name competes with the local variables alone. A local may therefore have the
  // name of a global variable, a command, a constant or a function and hide it.
  if (inFunctionBody_) {
    return cm.findLocalVariable(name, entry, caseCheck_) == CM_SUCCESS ? clash(CE_EXISTS_AS_VARIABLE) : 0;
  }

  bool found = false;
  CommandDescriptor command;
  PlugInBase* plugIn = nullptr;
  int result = cm.isPlugInCommand(name, found, command, plugIn, caseCheck_);
  if (result != CM_SUCCESS) return mapGeneratorResult(result);
  if (found) return clash(CE_EXISTS_AS_COMMAND);

  bool outside = false;
  // The first clash found is the one reported, so the order of the checks matters to
  // parseDeclaration. It excuses CE_EXISTS_AS_FUNCTION for a redefinition, and a command, variable
  // or constant of the same name is reported before the functions are looked at.
  result = cm.findVariable(name, entry, outside, caseCheck_);
  if (result == CM_SUCCESS) return clash(CE_EXISTS_AS_VARIABLE);
  if (result != CM_NOT_FOUND) return mapGeneratorResult(result);

  if ((result = isConstantName(found)) != 0) return result;
  if (found) return clash(CE_EXISTS_AS_CONSTANT);

  int whichList = 0;
  FunctionRecord* function = nullptr;
  cm.findFunction(name, found, whichList, function);
  // A function known only by its prototype does not take the name, otherwise the definition that
  // follows a prototype would be refused.
  if (found && function != nullptr && function->hasBody()) return clash(CE_EXISTS_AS_FUNCTION);

  ScriptTypeCode type = kTypeVoid;
  bool typeName = false;
  if ((result = cm.findTypeName(name, typeName, type, caseCheck_)) != CM_SUCCESS) return mapGeneratorResult(result);
  bool structName = false;
  cm.isStructType(name, structName, type, caseCheck_);
  // The structure is tested first, so a name known to both lookups is reported as a structure.
  if (structName) return clash(CE_EXISTS_AS_STRUCT);
  if (typeName) return clash(CE_EXISTS_AS_TYPE);
  return 0;
}

// ---- binary levels ------------------------------------------------------------------

std::uint32_t ParseMathExpressions::binaryOperatorAt(int level) const {
  const Token& t = currentToken_;
  // Exponentiation is spelled as a word, so it arrives as an identifier and is the single operator
  // recognised at the tightest level. Operator tokens are not considered there.
  if (level == 11) return t.kind == TOKEN_IDENTIFIER && t.text == "exp" ? 20 : 0;
  if (t.kind != TOKEN_OPERATOR || t.text.empty() || t.text.size() > 2) return 0;
  // Every operand asks each level in turn: decided by the characters, not by a
  // chain of string compares.
  const char a = t.text[0];
  // A zero second character marks a one-character operator. That keeps compound assignments out:
  // "+=" has '=' in this place, matches no entry and yields 0, which ends the expression before
  // the assignment operator.
  const char b = t.text.size() == 2 ? t.text[1] : '\0';
  struct Binary {
    int level;
    std::uint32_t index;
  };
  Binary op{0, 0};
  switch (a) {
    case '|': op = b == '|' ? Binary{1, 1} : b == '\0' ? Binary{3, 3} : op; break;
    case '&': op = b == '&' ? Binary{2, 2} : b == '\0' ? Binary{5, 5} : op; break;
    case '^': op = b == '\0' ? Binary{4, 4} : op; break;
    case '=': op = b == '=' ? Binary{6, 6} : op; break;
    case '!': op = b == '=' ? Binary{6, 8} : op; break;
    case '<': op = b == '\0' ? Binary{7, 9} : b == '=' ? Binary{7, 11} : b == '<' ? Binary{8, 13} : op; break;
    case '>': op = b == '\0' ? Binary{7, 10} : b == '=' ? Binary{7, 12} : b == '>' ? Binary{8, 14} : op; break;
    case '+': op = b == '\0' ? Binary{9, 15} : op; break;
    case '-': op = b == '\0' ? Binary{9, 16} : op; break;
    case '*': op = b == '\0' ? Binary{10, 17} : op; break;
    case '/': op = b == '\0' ? Binary{10, 18} : op; break;
    case '%': op = b == '\0' ? Binary{10, 19} : op; break;
    default: break;
  }
  // The start value has level 0, which no caller asks for, so unknown operators give 0. "<<" is
  // level 8 with index 13: asked for at level 7 it gives 0, asked for at level 8 it gives 13.
  return op.level == level ? op.index : 0;
}

// The operand at the tightest level, then the operators of each level from the
// tightest to `level`, each level's run of them left to right: the order in which
// descending one level at a time would take them, without the descent.
int ParseMathExpressions::parseLevel(int level, Operand& op) {
  if (const int result = parseCastExpression(op); result != 0) return result;
  if (!op.parsed) return 0;
  // In a * b + c the "*" is handled at level 10 and the "+" at level 9 with the product as its
  // left operand. In a + b * c nothing matches at level 10, as the next token is "+"; the step at
  // level 9 then reads b * c as its right operand. A tighter operator cannot be left over when the
  // level falls, because the right operand has already consumed it.
  for (int at = 11; at >= level; --at) {
    // The right operand's expected class: the left operand's class as it was before
    // this level's operators, then the class of the previous right operand.
    ScriptTypeCode expected = op.d.type;
    for (std::uint32_t index = binaryOperatorAt(at); index != 0; index = binaryOperatorAt(at)) {
      if (const int result = binaryStep(at, index, op, expected); result != 0) return result;
    }
  }
  return 0;
}

int ParseMathExpressions::binaryStep(int level, std::uint32_t index, Operand& left, ScriptTypeCode& expected) {
  if (const int result = nextToken(); result != 0) return result;

  bool pointerArithmetic = false;
  if (left.pending) {
    // Type codes are compared as numbers here and in adjustClass, so their numeric order is the
    // order of widening. Types below int32 are computed in int32.
    left.d.type = std::max<ScriptTypeCode>(left.d.type, kTypeInt32);
    if (left.holdsScalarReference()) {
      // The left value is loaded before any code of the right operand is emitted. That keeps it
      // below the right value on the stack, and it is read before a side effect on the right, such
      // as the increment in x + x++, can change it.
      if (const int result = loadOperand(left, left.d.type); result != 0) return result;
      left.pending = false;
    } else {
      // Only "+" and "-" (indexes 15 and 16) can move a pointer. For the other operators the
      // reference stays as it is, to be refused or, at level 6, compared with another pointer
      // further down.
      pointerArithmetic = index == 15 || index == 16;
      if (pointerArithmetic) {
        if (const int result = resolvePointerSlot(left); result != 0) return result;
      }
    }
  }

  // A pointer offset is index arithmetic: the element index moves in an integer
  // class, the elements' own when they are integers and int32 for doubles, and an
  // offset computed as a double counts whole elements, as an index does.
  const ScriptTypeCode indexClass = left.d.type == kTypeDouble ? kTypeInt32 : left.d.type;
  Operand right;
  right.d = TypeSpec{pointerArithmetic && expected == kTypeDouble ? kTypeInt32 : expected, kKindScalar, 0};
  // Reading the right operand one level tighter makes operators of the same level group to the
  // left. In 10 - 4 - 3 the right operand is just 4, and parseLevel comes back for the second "-",
  // which gives 3 and not 9. At level 11 the limit becomes 12, so only a cast expression is read.
  if (const int result = parseLevel(level + 1, right); result != 0) return result;
  // The operator is already consumed, so a missing operand is an error here and cannot be passed
  // on as "nothing parsed".
  if (!right.parsed) return CE_FATAL_EXPRESSION;
  if (right.holdsScalarReference()) {
    if (const int result = loadOperand(right, right.d.type); result != 0) return result;
    right.pending = false;
  }
  if (pointerArithmetic && right.d.pointerDepth == 0 && right.d.type == kTypeDouble) {
    if (const int result = emitCastTo(kTypeDouble, indexClass); result != 0) return result;
    right.d.type = indexClass;
  }

  const bool leftPointer = left.d.pointerDepth != 0;
  const bool rightPointer = right.d.pointerDepth != 0;
  const bool anyPointer = leftPointer || rightPointer;
  const bool bothPointers = leftPointer && rightPointer;
  const bool anyDouble = left.d.type == kTypeDouble || right.d.type == kTypeDouble;
  // {pointer refusal, double refusal} of the levels 1 to 5 and 8.
  static constexpr int kRefusals[9][2] = {
      {0, 0},
      {CE_POINTER_LOGICAL_OR, CE_DOUBLE_LOGICAL_OR},
      {CE_POINTER_LOGICAL_AND, CE_DOUBLE_LOGICAL_AND},
      {CE_POINTER_BITWISE_OR, CE_DOUBLE_BITWISE_OR},
      {CE_POINTER_BITWISE_XOR, CE_DOUBLE_BITWISE_XOR},
      {CE_POINTER_BITWISE_AND, CE_DOUBLE_BITWISE_AND},
      {0, 0},
      {0, 0},
      {CE_POINTER_SHIFT, CE_DOUBLE_SHIFT},
  };
  switch (level) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
      if (anyPointer) return kRefusals[level][0];
      if (anyDouble) return kRefusals[level][1];
      break;
    case 6:
      // A pointer compares for equality with another pointer, not with a number: p == 0 is refused
      // with this error.
      if (anyPointer && !bothPointers) return CE_INVALID_POINTER_COMPARISON;
      break;
    case 7:
      if (anyPointer) return CE_POINTER_RELATIONAL;
      break;
    case 9:
      // The subtraction of two pointers shares level 9 with the addition and is refused with the
      // same code.
      if (bothPointers) return CE_POINTER_ADD_TWO;
      // Pointer arithmetic moves the pointer on the left; a pointer on the right
      // of a value would be read as two value cells.
      if (rightPointer) return CE_POINTER_DEPTH_MISMATCH;
      break;
    case 10:
      // The virtual machine multiplies and divides values only: a pointer operand
      // would be read as value cells.
      if (anyPointer) return CE_POINTER_MULTIPLICATION;
      if (index == 19 && anyDouble) return CE_DOUBLE_MODULO;
      break;
    case 11:
      if (anyPointer) return CE_POINTER_EXPONENT;
      break;
    default: break;
  }

  const Site where = site();
  int emitted = 0;
  if (level == 6 && bothPointers) {
    emitted = codeManager().emitComparePointers(index, where.file, where.line);
  } else {
    emitted = codeManager().emitBinary(index, pointerArithmetic ? indexClass : left.d.type, right.d.type, where.file,
                                       where.line);
  }
  if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);

  // The next operator of this level expects the class of this right operand. In 1 + 2.5 + 3 the
  // first step starts with int32 and ends with double, so the 3 is parsed with double expected and
  // adjustClass converts it before the second addition.
  expected = right.d.type;
  if (level == 1 || level == 2 || level == 6 || level == 7) {  // truth values
    // A truth value is int32 whatever was compared. Everything the left operand still knew about a
    // variable is erased, so the result cannot be indexed, stepped or taken for a structure.
    left.d = TypeSpec{kTypeInt32, kKindScalar, 0};
    left.declaration = ParamDeclaration{};
    left.declaration.type = kTypeInt32;
    left.pending = false;
    left.structMember = false;
    left.pointerSlot = false;
    return 0;
  }
  const VariableKind kind = leftPointer ? left.d.kind : rightPointer ? right.d.kind : kKindScalar;
  // Pointer arithmetic keeps the elements' class, which the pointer is read in.
  left.d.type = pointerArithmetic ? std::max(left.d.type, right.d.type) : right.d.type;
  left.d.pointerDepth = left.d.pointerDepth + right.d.pointerDepth;
  left.d.kind = kind;
  // After pointer arithmetic the stack holds a moved reference that still has to be loaded; in the
  // other cases it holds a finished value.
  left.pending = pointerArithmetic;
  if (!pointerArithmetic) {
    if (!leftPointer && rightPointer) left.declaration = right.declaration;
    // A computed value gets an empty declaration, while pointer arithmetic keeps the one of the
    // left operand. That is why (p + 1)->m can still find the structure p points to.
    if (!anyPointer) {
      left.declaration = ParamDeclaration{};
      left.declaration.type = right.d.type;
    }
  }
  left.structMember = false;
  left.pointerSlot = false;
  return 0;
}

// ---- casts and unary operators ------------------------------------------------------

int ParseMathExpressions::parseCastExpression(Operand& op) {
  if (isOperator("(")) {
    Token next;
    const int peeked = scanner_.peekToken(next);
    ScriptTypeCode type = kTypeVoid;
    // The token after the parenthesis is only peeked at, so for an ordinary parenthesised
    // expression nothing has been consumed and parseUnary starts at the "(". A type name must be
    // followed directly by ")", so a cast to a pointer type gives CE_INVALID_CAST.
    if (peeked == SCANNER_OK && next.kind == TOKEN_IDENTIFIER && ScriptTypeFromName(next.text, type)) {
      if (const int result = nextToken(); result != 0) return result;  // "("
      if (const int result = nextToken(); result != 0) return result;  // the type name
      if (!isOperator(")")) return CE_INVALID_CAST;
      if (const int result = nextToken(); result != 0) return result;
      Operand inner;
      inner.d = TypeSpec{op.d.type, kKindScalar, 0};
      // The cast binds to a unary expression: in (type)a + b it applies to a alone, and the "+" is
      // left for parseLevel.
      if (const int result = parseUnary(inner); result != 0) return result;
      if (!inner.parsed) return CE_FATAL_EXPRESSION;
      if (inner.pending) {
        if (inner.d.kind != kKindScalar || inner.d.pointerDepth != 0) return CE_INVALID_INDIRECTION;
        if (const int result = loadOperand(inner, inner.d.type); result != 0) return result;
      }
      if (const int result = emitCastTo(inner.d.type, type); result != 0) return result;
      // The result has exactly the named type, even if the caller expected a wider class;
      // adjustClass is not applied to it.
      op.d = TypeSpec{type, kKindScalar, 0};
      op.declaration = ParamDeclaration{};
      op.declaration.type = type;
      op.parsed = true;
      op.pending = false;
      op.structMember = false;
      return 0;
    }
  }
  return parseUnary(op);
}

int ParseMathExpressions::parseUnary(Operand& op) {
  // The methods here that call each other for parentheses, indexes, casts and prefix operators all
  // pass through parseUnary, so this one counter bounds their recursion and a long run of prefixes
  // ends in an error instead of exhausting the native stack. The body's result is kept until the
  // counter is lowered again, so its error returns stay balanced too.
  if (nesting_ >= kMaxNesting) {
    detail_ << "(expression nested too deeply)";
    return CE_FATAL_EXPRESSION;
  }
  ++nesting_;
  const int result = parseUnaryBody(op);
  --nesting_;
  return result;
}

int ParseMathExpressions::parseUnaryBody(Operand& op) {
  // A primary is tried first. Only when there is none, with parsed false and no error, can the
  // token be sizeof or a prefix operator.
  if (const int result = parsePostfix(op); result != 0 || op.parsed) return result;
  if (currentToken_.kind == TOKEN_IDENTIFIER && currentToken_.text == "sizeof") return parseSizeof(op);
  if (currentToken_.kind != TOKEN_OPERATOR) return 0;
  // This is a view into the current token, whose text nextToken replaces. Whatever depends on the
  // operator, such as increment or the unary code, has to be worked out before the next token is
  // read.
  const std::string_view text = currentToken_.text;
  const bool increment = text == "++";

  if (increment || text == "--") {
    if (const int result = nextToken(); result != 0) return result;
    Operand inner;
    inner.d = TypeSpec{op.d.type, kKindScalar, 0};
    if (const int result = parseUnary(inner); result != 0) return result;
    // The step needs a place to write to. A constant or the result of x++ is a bare value, so ++5
    // and ++x++ are refused.
    if (!inner.parsed || !inner.pending) return CE_PREINCREMENT_NEEDS_LVAR;
    const std::uint32_t direction = increment ? 1 : 2;
    const Site where = site();
    ByteCodeManager& cm = codeManager();
    int result = CM_SUCCESS;
    if (inner.d.pointerDepth != 0) {
      if (inner.d.kind != kKindPointer && inner.d.kind != kKindPointerPointer) return CE_MULTIPLE_INCREMENTS;
      result = cm.emitDupRef(where.file, where.line);
      if (result == CM_SUCCESS) result = cm.emitStepPointer(direction, where.file, where.line);
    } else {
      // The reference is duplicated so that one copy serves the step and the other remains as the
      // operand. The result is thus still pending and a later load reads the new value, whereas
      // the postfix form loads the old value first.
      result = cm.emitDupRef(where.file, where.line);
      if (result == CM_SUCCESS) result = cm.emitIncDec(direction, where.file, where.line);
    }
    if (result != CM_SUCCESS) return mapGeneratorResult(result);
    op = std::move(inner);
    return 0;
  }

  if (text == "+" || text == "-" || text == "!" || text == "~") {
    const std::uint32_t code = text == "+" ? 21 : text == "-" ? 22 : text == "!" ? 23 : 24;
    if (const int result = nextToken(); result != 0) return result;
    Operand inner;
    inner.d = TypeSpec{op.d.type, kKindScalar, 0};
    if (const int result = parseUnary(inner); result != 0) return result;
    if (!inner.parsed) return CE_FATAL_EXPRESSION;
    if (inner.d.pointerDepth != 0) return CE_DOUBLE_UNARY;
    if (inner.holdsScalarReference()) {
      if (const int result = loadOperand(inner, inner.d.type); result != 0) return result;
      inner.pending = false;
    }
    const Site where = site();
    const int result = codeManager().emitUnary(code, inner.d.type, where.file, where.line);
    if (result != CM_SUCCESS) return mapGeneratorResult(result);
    op = std::move(inner);
    op.declaration = ParamDeclaration{};
    op.declaration.type = op.d.type;
    op.structMember = false;
    return 0;
  }

  if (text == "&") {
    if (const int result = nextToken(); result != 0) return result;
    Operand inner;
    inner.d = TypeSpec{op.d.type, kKindScalar, 0};
    if (const int result = parseUnary(inner); result != 0) return result;
    if (!inner.parsed) return CE_FATAL_EXPRESSION;
    // No instruction is needed and the kind is left alone, so &x of a scalar is the unusual pair
    // of kind scalar and depth 1. parseAssignmentStatement recognises an address by that pair and
    // refuses to assign to it.
    ++inner.d.pointerDepth;  // the reference on the stack is the address
    inner.pointerSlot = false;
    op = std::move(inner);
    return 0;
  }

  if (text == "*") return parseDereference(op);
  return 0;
}

int ParseMathExpressions::parseDereference(Operand& op) {
  if (const int result = nextToken(); result != 0) return result;
  Operand inner;
  inner.d = TypeSpec{op.d.type, kKindScalar, 0};
  if (const int result = parseUnary(inner); result != 0) return result;
  if (!inner.parsed) return CE_FATAL_EXPRESSION;
  const std::int32_t depth = inner.d.pointerDepth;
  if (depth == 0) return CE_ILLEGAL_POINTER_DEREF;
  bool emitDeref = false;
  if (depth == 1) {
    // Kind and depth together decide whether code is emitted. The reference to a pointer variable
    // designates the pointer, so one more step leads to what it points at. A buffer's reference
    // already designates its first element, so only the bookkeeping changes.
    switch (inner.d.kind) {
      case kKindPointer: emitDeref = true; inner.d.kind = kKindScalar; break;
      case kKindPointerPointer:
      case kKindBuffer: inner.d.kind = kKindScalar; break;
      default: return CE_ILLEGAL_POINTER_DEREF;
    }
  } else {
    switch (inner.d.kind) {
      case kKindPointerPointer:
        emitDeref = true;
        // For **pp with depth 2 the inner star emits one dereference and leaves kind pointer with
        // depth 1; the outer star then emits the second and leaves a scalar of depth 0. From depth
        // 3 the kind stays kKindPointerPointer for another round.
        if (depth - 1 == 1) inner.d.kind = kKindPointer;
        break;
      case kKindBuffer: inner.d.kind = kKindScalar; break;
      default: return CE_ILLEGAL_POINTER_DEREF;
    }
  }
  if (emitDeref) {
    const Site where = site();
    if (const int result = codeManager().emitDeref(where.file, where.line); result != CM_SUCCESS)
      return mapGeneratorResult(result);
  }
  inner.d.pointerDepth = depth - 1;
  // *pp names the slot that pp designates.
  inner.pointerSlot = depth == 2 && inner.d.kind == kKindPointer;
  op = std::move(inner);
  return 0;
}

int ParseMathExpressions::resolvePointerSlot(Operand& op) {
  // Operands that do not name a pointer slot pass through unchanged, so callers need no test of
  // their own before calling.
  if (!op.pointerSlot || !op.pending || op.d.pointerDepth != 1) return 0;
  op.pointerSlot = false;
  const Site where = site();
  if (const int result = codeManager().emitDeref(where.file, where.line); result != CM_SUCCESS)
    return mapGeneratorResult(result);
  // After the dereference the reference designates the elements and not the slot. The dimensions
  // described the array of pointers, so they are cleared and the next index counts single
  // elements.
  op.d.kind = kKindBuffer;
  op.declaration.kind = kKindBuffer;
  op.declaration.dimensions.clear();
  return 0;
}

int ParseMathExpressions::parseSizeof(Operand& op) {
  if (const int result = nextToken(); result != 0) return result;
  if (!isOperator("(")) return CE_SIZEOF_EXPRESSION;
  if (const int result = nextToken(); result != 0) return result;
  // The operand has to be the name of a type or structure; an expression in the parentheses is
  // refused.
  if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_INVALID_SIZEOF;
  const std::string name = currentToken_.text;
  ByteCodeManager& cm = codeManager();
  bool found = false;
  bool isStruct = false;
  ScriptTypeCode type = kTypeVoid;
  if (const int result = cm.findTypeName(name, found, type, caseCheck_); result != CM_SUCCESS)
    return mapGeneratorResult(result);
  if (!found) {
    cm.isStructType(name, isStruct, type, caseCheck_);
    if (!isStruct) return CE_INVALID_SIZEOF;
  }
  if (const int result = nextToken(); result != 0) return result;
  std::int32_t depth = 0;
  while (isOperator("*")) {
    ++depth;
    if (const int result = nextToken(); result != 0) return result;
  }
  std::uint32_t size = 0;
  if (isStruct) {
    if (cm.structSize(name, size, caseCheck_) != CM_SUCCESS) return CE_INVALID_SIZEOF;
  } else {
    size = depth != 0 ? 4 : ScriptTypeSize(type);
  }
  if (!isOperator(")")) return CE_EXPECTED_CLOSE_PAREN;
  if (const int result = emitConstant(size, kTypeSizeT); result != 0) return result;
  if (const int result = nextToken(); result != 0) return result;
  // The size is a uint32 cell; an operand computed in 64 bits or as a double gets it
  // converted, every other class takes the cell as it is.
  const ScriptTypeCode expected = op.d.type;
  if (expected == kTypeInt64 || expected == kTypeUInt64 || expected == kTypeDouble) {
    if (const int result = emitCastTo(kTypeUInt32, expected); result != 0) return result;
  }
  op.d.kind = kKindScalar;
  op.d.pointerDepth = 0;
  op.declaration = ParamDeclaration{};
  op.declaration.type = kTypeSizeT;
  op.parsed = true;
  op.pending = false;
  op.structMember = false;
  return 0;
}

// ---- postfix chain ------------------------------------------------------------------

int ParseMathExpressions::parsePostfix(Operand& op) {
  // The expected class is saved because parsePrimary overwrites op.d.type with the class of the
  // primary. A member access starts again from this saved class, so that the structure's own code
  // does not influence the member's.
  const ScriptTypeCode expected = op.d.type;
  if (const int result = parsePrimary(op); result != 0 || !op.parsed) return result;
  // Counts the brackets whose index values are on the stack but not yet applied. They are
  // collected and applied together by finishIndices, since the number of brackets decides whether
  // an element or a sub-array is meant.
  std::uint32_t indices = 0;
  for (;;) {
    if (isOperator("[")) {
      // The brackets that select a pointer slot are applied first: a further index
      // goes into what the slot's pointer designates.
      const bool slotSelected =
          op.d.pointerDepth == 2 &&
          ((op.d.kind == kKindPointerArray &&
            indices == std::max<std::size_t>(op.declaration.dimensions.size(), 1)) ||
           (op.d.kind == kKindPointerPointer && indices == 1));
      if (slotSelected) {
        // For q[2][3], where q is a one-dimensional array of pointers, the first bracket just
        // raises the count to 1. At the second one the 2 is applied and selects the slot,
        // resolvePointerSlot follows the pointer in it, and the 3 is then counted as a first index
        // into the designated elements.
        if (const int result = finishIndices(op, indices); result != 0) return result;
        indices = 0;
      }
      if (const int result = resolvePointerSlot(op); result != 0) return result;
      if (const int result = parseIndex(op, indices); result != 0) return result;
      continue;
    }
    const bool dot = isOperator(".");
    const bool arrow = isOperator("->");
    const bool increment = isOperator("++");
    const bool decrement = isOperator("--");
    if (!dot && !arrow && !increment && !decrement) break;
    // The brackets so far are applied before the reference is used any further.
    if (const int result = finishIndices(op, indices); result != 0) return result;
    indices = 0;
    if (dot || arrow) {
      if (const int result = parseMember(op, arrow, expected); result != 0) return result;
      continue;
    }
    // A postfix step on a scalar leaves its old value, so a second step, as in x++ ++, finds no
    // reference and stops here.
    if (!op.pending) return increment ? CE_MULTIPLE_INCREMENTS : CE_MULTIPLE_DECREMENTS;
    const std::uint32_t direction = increment ? 1 : 2;
    const Site where = site();
    ByteCodeManager& cm = codeManager();
    int emitted = CM_SUCCESS;
    if (op.d.kind == kKindScalar) {
      if (op.d.pointerDepth != 0) return CE_INVALID_INDIRECTION;
      // A structure member is read at its own width, then the old value converted.
      const ScriptTypeCode own = op.structMember ? ScriptTypeClass(op.declaration.type) : op.d.type;
      // The old value is loaded while the reference is kept, and the step comes after the load. In
      // the other order the expression would yield the new value, as the prefix form does.
      emitted = cm.emitLoadValueKeepRef(own, where.file, where.line);
      if (emitted == CM_SUCCESS) emitted = cm.emitIncDec(direction, where.file, where.line);
      if (emitted == CM_SUCCESS && ScriptTypeClass(own) != ScriptTypeClass(op.d.type))
        emitted = cm.emitCast(own, op.d.type, where.file, where.line);
      op.pending = false;  // the old value
    } else if (decrement || op.d.kind == kKindPointer || op.d.kind == kKindPointerPointer) {
      emitted = cm.emitDupRef(where.file, where.line);
      if (emitted == CM_SUCCESS) emitted = cm.emitStepPointer(direction, where.file, where.line);
    } else {
      return CE_MULTIPLE_INCREMENTS;
    }
    if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
    if (const int result = nextToken(); result != 0) return result;
  }
  return finishIndices(op, indices);
}

int ParseMathExpressions::parseIndex(Operand& op, std::uint32_t& count) {
  if (const int result = nextToken(); result != 0) return result;
  Operand index;
  // Indexes are computed with uint32 as the smallest class, in an operand of their own, so the
  // class expected of the element does not spread into the brackets.
  index.d = TypeSpec{kTypeUInt32, kKindScalar, 0};
  // Any failure inside the brackets is reported as the missing bracket.
  if (parseLevel(1, index) != 0 || !index.parsed) return CE_NO_END_BRACKET;
  if (index.d.kind != kKindScalar) return CE_ILLEGAL_INDEX_TYPE;
  if (index.pending) {
    if (loadOperand(index, index.d.type) != 0) return CE_NO_END_BRACKET;
  }
  // A 64-bit index keeps its 64 bits, so that one no 32-bit element index can hold
  // is out of range instead of being cut to its low half. A structure member's index
  // is added into the reference here, in 32 bits.
  const ScriptTypeCode indexClass = ScriptTypeClass(index.d.type);
  op.wideIndex = index.d.pointerDepth == 0 && (indexClass == kTypeInt64 || indexClass == kTypeUInt64) &&
                 !(op.structMember && !op.declaration.dimensions.empty());
  if (index.d.pointerDepth == 0 && index.d.type != kTypeUInt32 && !op.wideIndex) {
    if (emitCastTo(index.d.type, kTypeUInt32) != 0) return CE_NO_END_BRACKET;
  }
  if (!isCloseBracket()) return CE_NO_END_BRACKET;

  if (op.structMember && !op.declaration.dimensions.empty()) {
    // An array member of a structure: the structure's reference counts bytes, so the
    // index steps by the member's element size times the elements of one sub-array.
    const std::vector<std::uint32_t>& dims = op.declaration.dimensions;
    std::uint64_t stride = std::max<std::uint32_t>(ScriptTypeSize(op.declaration.type), 1);
    // The stride covers the dimensions behind the current one. For 4-byte elements and dimensions
    // {2, 3, 5} the strides are 60, 20 and 4 bytes, so [1][2][3] adds 60 + 40 + 12 = 112 bytes to
    // the member's reference.
    for (std::size_t k = count + 1; k < dims.size(); ++k) stride *= dims[k];
    const Site where = site();
    ByteCodeManager& cm = codeManager();
    int emitted = CM_SUCCESS;
    // The index is on top of the stack with the reference below it: multiplying by the stride and
    // then adding leaves the moved reference alone on the stack. Indexes 17 and 15 are the "*" and
    // "+" of binaryOperatorAt. A stride of 1 needs no multiplication.
    if (stride != 1) {
      emitted = cm.emitPushConstant(static_cast<std::uint32_t>(stride), kTypeUInt32, where.file, where.line);
      if (emitted == CM_SUCCESS) emitted = cm.emitBinary(17, kTypeUInt32, kTypeUInt32, where.file, where.line);
    }
    if (emitted == CM_SUCCESS) emitted = cm.emitBinary(15, kTypeUInt32, kTypeUInt32, where.file, where.line);
    if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
  }
  ++count;
  return nextToken();
}

int ParseMathExpressions::finishIndices(Operand& op, std::uint32_t count) {
  if (count == 0) return 0;
  const std::vector<std::uint32_t>& dims = op.declaration.dimensions;
  // One bracket beyond the declared dimensions is let through, which is what allows a pointer
  // without dimensions to take its one index. More than that is refused.
  if (count > dims.size() + 1) return CE_ILLEGAL_POINTER_DEREF;
  // For array members of a structure parseIndex has already added each index to the reference, so
  // no index values are left on the stack and just the kind and depth below need updating.
  if (!op.structMember || dims.empty()) {
    const Site where = site();
    ByteCodeManager& cm = codeManager();
    if (dims.size() > 1 && count < dims.size()) {
      // Address the first element of the sub-array.
      std::uint64_t product = 1;
      // With dimensions {2, 3, 4} and the single bracket [1], the product is 3 * 4 = 12, and the
      // index is scaled to 12, the number of elements before that sub-array. The multiplication
      // applies to the last bracket's value, which is on top of the stack and is also the one
      // wideIndex describes.
      for (std::size_t k = count; k < dims.size(); ++k) product *= dims[k];
      // A 64-bit index is scaled in 64 bits, for the Index instruction to check.
      const ScriptTypeCode cls = op.wideIndex ? kTypeUInt64 : kTypeUInt32;
      const std::uint64_t constant = op.wideIndex ? product : static_cast<std::uint32_t>(product);
      int emitted = cm.emitPushConstant(constant, cls, where.file, where.line);
      if (emitted == CM_SUCCESS) emitted = cm.emitBinary(17, cls, cls, where.file, where.line);
      if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
    }
    // The indexes are applied from the last to the first, because the last one was pushed last:
    // two brackets give positions 1 and 0. The condition lowers position before the body uses it.
    for (std::uint32_t position = count; position-- > 0;) {
      if (const int emitted = cm.emitIndex(position, where.file, where.line); emitted != CM_SUCCESS)
        return mapGeneratorResult(emitted);
    }
  }
  if (count != dims.size() && !dims.empty()) return 0;  // still an array
  const std::int32_t oldDepth = op.d.pointerDepth;
  const VariableKind oldKind = op.d.kind;
  switch (op.d.kind) {
    case kKindBuffer:
    case kKindPointer: op.d.kind = kKindScalar; break;
    case kKindPointerPointer: op.d.kind = kKindPointer; break;
    // One level of pointers goes with the index: depth 2 leaves a plain pointer, depth 3 a pointer
    // to a pointer.
    case kKindPointerArray: op.d.kind = oldDepth == 1 || oldDepth == 2 ? kKindPointer : kKindPointerPointer; break;
    default: break;
  }
  if (oldDepth > 0) op.d.pointerDepth = oldDepth - 1;
  // q[i] names slot i of the pointer array; pp[i] is *(pp + i), the slot that pp + i
  // designates.
  if (oldDepth == 2 && (oldKind == kKindPointerArray || oldKind == kKindPointerPointer)) {
    if (oldKind == kKindPointerPointer) {
      const Site where = site();
      if (const int result = codeManager().emitDeref(where.file, where.line); result != CM_SUCCESS)
        return mapGeneratorResult(result);
    }
    op.pointerSlot = true;
  }
  return 0;
}

int ParseMathExpressions::parseMember(Operand& op, bool arrow, ScriptTypeCode expected) {
  // The declared type is tested, as op.d.type holds the class of the computation and may have been
  // raised to the expected one.
  if (op.declaration.type != kTypeStruct) return CE_NOT_A_STRUCT;
  if (!arrow && op.d.pointerDepth != 0) return CE_INVALID_DOT;
  if (arrow && op.d.pointerDepth == 0) return CE_INVALID_ARROW;
  if (const int result = nextToken(); result != 0) return result;
  if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_VARIABLE_NOT_FOUND;
  ParamDeclaration member;
  std::uint32_t offset = 0;
  const int found =
      codeManager().findMember(op.declaration.typeName, op.declaration.name, currentToken_.text, member, offset);
  if (found == CM_NOT_FOUND) return CE_VARIABLE_NOT_FOUND;
  if (found != CM_SUCCESS) return CE_FATAL;
  const Site where = site();
  // The structure's reference counts bytes, so adding the member's offset makes it the member's
  // reference. "." and "->" differ in the depth check above, while the code emitted is the same
  // for both.
  int emitted = codeManager().emitPushConstant(offset, kTypeUInt32, where.file, where.line);
  if (emitted == CM_SUCCESS) emitted = codeManager().emitBinary(15, kTypeUInt32, kTypeUInt32, where.file, where.line);
  if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
  op.d.type = std::max(expected, ScriptTypeClass(member.type));
  op.d.kind = member.kind;
  op.d.pointerDepth = member.pointerDepth;
  // The member's declaration replaces the structure's, so a chain such as a.b.c looks up c in the
  // type of b. The member is moved from here, so its fields have to be read in the lines before.
  op.declaration = std::move(member);
  op.structMember = true;
  op.pending = true;
  return nextToken();
}

// ---- primaries ----------------------------------------------------------------------

int ParseMathExpressions::adjustClass(Operand& op, ScriptTypeCode primaryType) {
  // On entry op.d.type is the class the context expects, and it acts as a lower bound. A double
  // where int32 is expected raises the class without code; an int32 value where double is expected
  // is cast at once. A pending reference gets no cast, as the later load uses the class set here.
  // Pending and pointerDepth must therefore be set before the call.
  const ScriptTypeCode expected = op.d.type;
  const ScriptTypeCode primaryClass = ScriptTypeClass(primaryType);
  op.parsed = true;
  if (primaryClass > expected) {
    op.d.type = primaryClass;
    return 0;
  }
  if (!op.pending && op.d.pointerDepth == 0 && primaryClass != expected) {
    if (const int result = emitCastTo(primaryClass, expected); result != 0) return result;
  }
  op.d.type = expected;
  return 0;
}

int ParseMathExpressions::parsePrimary(Operand& op) {
  // Everything left from an earlier operand is reset except op.d, whose type carries the expected
  // class that adjustClass needs.
  op.parsed = false;
  op.pending = false;
  op.structMember = false;
  op.pointerSlot = false;
  op.declaration = ParamDeclaration{};
  // Read before any nextToken, which replaces it.
  const Token& token = currentToken_;

  auto literal = [&](std::uint64_t value, ScriptTypeCode type) {
    if (const int result = emitConstant(value, type); result != 0) return result;
    op.d.kind = kKindScalar;
    op.d.pointerDepth = 0;
    op.declaration.type = type;
    if (const int result = nextToken(); result != 0) return result;
    return adjustClass(op, type);
  };

  switch (token.kind) {
    case TOKEN_OPERATOR: {
      if (token.text != "(") break;
      if (const int result = nextToken(); result != 0) return result;
      Operand inner;
      // The inside starts from int32 and not from the outer class. In 2.0 * (1 / 2) the division
      // is emitted for int32 operands, and its result is converted to double afterwards.
      inner.d = TypeSpec{kTypeInt32, kKindScalar, 0};
      if (const int result = parseLevel(1, inner); result != 0) return result;
      if (!inner.parsed || !isOperator(")")) return CE_NO_END_PAREN;
      if (const int result = nextToken(); result != 0) return result;
      const ScriptTypeCode expected = op.d.type;
      op.d.kind = inner.d.kind;
      op.d.pointerDepth = inner.d.pointerDepth;
      op.pending = inner.pending;
      op.declaration = std::move(inner.declaration);
      op.structMember = inner.structMember;
      op.pointerSlot = inner.pointerSlot;
      op.d.type = expected;
      // The inner class is the primary's class; a class above the basic ones (after
      // a cast) is kept as it is when it is not below the expected class.
      if (inner.d.type > kTypeDouble && inner.d.type >= expected) {
        op.d.type = inner.d.type;
        op.parsed = true;
        return 0;
      }
      return adjustClass(op, inner.d.type);
    }
    case TOKEN_FRACTION: {
      ParsedNumber number;
      if (ParseDoubleNumber(token.text, number) != 0) return CE_INVALID_DOUBLE_VALUE;
      return literal(number.value, kTypeDouble);
    }
    case TOKEN_HEX: {
      ParsedNumber number;
      if (const int result = hexValue(number); result != 0) return result;
      return literal(number.value, number.type);
    }
    case TOKEN_INTEGER: {
      ParsedNumber number;
      if (const int result = decimalValue(number); result != 0) return result;
      return literal(number.value, number.type);
    }
    case TOKEN_IDENTIFIER: {
      // A name that is no constant, call or variable is not an error here. It falls through with
      // parsed false, which is how parseUnaryBody gets to see sizeof.
      if (const int result = parseIdentifier(op); result != 0 || op.parsed) return result;
      break;
    }
    case TOKEN_STRING: return parseStringLiteral(op);
    case TOKEN_CHARACTER: {
      std::string text;
      if (const int result = replaceEscapes(token.text, text); result != 0) return result;
      // In an expression a character is int32, while parseConstant reports the same bits as
      // uint32.
      return literal(characterValue(text), kTypeInt32);
    }
    default: break;
  }
  // No primary: what follows (a prefix operator's operand) is computed in int32 at least.
  if (op.d.type < kTypeInt32) op.d.type = kTypeInt32;
  return 0;
}

int ParseMathExpressions::parseIdentifier(Operand& op) {
  // The name is copied, because the current token may have moved on by the time it is needed.
  // Constants are tried first, then calls, then variables, so a constant hides a variable of the
  // same name.
  const std::string name = currentToken_.text;
  ByteCodeManager& cm = codeManager();

  std::uint32_t value = 0;
  bool found = false;
  int result = cm.findConstant(name, value, found, caseCheck_);
  if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
  ScriptTypeCode constantType = kTypeInt32;
  if (!found) {
    result = cm.findConstant2(name, value, found, caseCheck_);
    if (result != CM_SUCCESS && result != CM_NOT_FOUND) return mapGeneratorResult(result);
    constantType = kTypeUInt32;
  }
  if (found) {
    if ((result = emitConstant(value, constantType)) != 0) return result;
    op.d.kind = kKindScalar;
    op.d.pointerDepth = 0;
    op.declaration.type = constantType;
    if ((result = nextToken()) != 0) return result;
    return adjustClass(op, constantType);
  }

  bool matched = false;
  TypeSpec call;
  if ((result = parseCall(matched, call, true)) != 0) return result;
  if (matched) {
    // A function without a result leaves nothing to compute with. A void pointer result is a
    // usable reference and passes.
    if (call.type == kTypeVoid && call.pointerDepth == 0) return CE_VOID_FUNCTION_IN_EXPRESSION;
    op.d.kind = call.kind;
    op.d.pointerDepth = call.pointerDepth;
    // A returned pointer is treated as a reference that is still to be followed, a returned scalar
    // as a finished value.
    op.pending = call.pointerDepth != 0;
    op.declaration.type = call.type;
    op.declaration.kind = call.kind;
    op.declaration.pointerDepth = call.pointerDepth;
    return adjustClass(op, call.type);
  }
  return pushVariable(name, op);
}

int ParseMathExpressions::pushVariable(const std::string& name, Operand& op) {
  VariableEntry* entry = nullptr;
  bool outside = false;
  const int found = codeManager().findVariable(name, entry, outside, caseCheck_);
  // An unknown name returns 0 and leaves parsed false, so the caller decides which error fits.
  if (found == CM_NOT_FOUND || (found == CM_SUCCESS && entry == nullptr)) return 0;  // no primary
  if (found != CM_SUCCESS) return mapGeneratorResult(found);
  return pushEntry(*entry, op);
}

int ParseMathExpressions::pushEntry(VariableEntry& found, Operand& op) {
  VariableEntry* const entry = &found;
  if (entry->type == kTypeVoid && entry->pointerDepth == 0) return CE_VOID_FUNCTION_IN_EXPRESSION;
  const Site where = site();
  // A reference is pushed and not the value, because the use is not known yet: an assignment, "&"
  // and "++" need the place, and other uses load the value later.
  if (const int result = codeManager().emitPushRef(entry, where.file, where.line); result != CM_SUCCESS)
    return mapGeneratorResult(result);
  op.d.kind = entry->kind;
  op.d.pointerDepth = entry->pointerDepth;
  op.pending = true;
  // The entry's description is copied into the operand, as later steps change it:
  // resolvePointerSlot clears the dimensions and parseMember replaces the whole declaration. The
  // variable's own entry must not be affected by that.
  op.declaration.name = entry->name;
  op.declaration.type = entry->type;
  op.declaration.kind = entry->kind;
  op.declaration.pointerDepth = entry->pointerDepth;
  op.declaration.dimensions = entry->dimensions;
  op.declaration.typeName = entry->typeName;
  if (const int result = nextToken(); result != 0) return result;
  return adjustClass(op, entry->type);
}

int ParseMathExpressions::parseStringLiteral(Operand& op) {
  std::string text;
  if (const int result = replaceEscapes(currentToken_.text, text); result != 0) return result;
  // The array size is the length plus one and has to fit in 32 bits, so a length equal to the
  // uint32 maximum is already too long; the addition below cannot wrap.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return CE_INVALID_QUOTED_STRING;
  ParamDeclaration hidden;
  // Each literal takes the next number as its name, so two equal strings become two separate
  // variables.
  hidden.name = std::to_string(literalCounter_++);
  hidden.type = kTypeInt8;
  hidden.kind = kKindPointer;
  hidden.pointerDepth = 1;
  // One element more than there are characters: "abc" gets 4 elements and an empty literal gets 1.
  hidden.dimensions = {static_cast<std::uint32_t>(text.size() + 1)};
  VariableEntry* entry = nullptr;
  if (const int result = codeManager().declareInitialised(hidden, text, &entry); result != CM_SUCCESS)
    return mapGeneratorResult(result);
  // Compiled as the hidden variable, the entry a lookup of its name finds (exact case,
  // as the counter names it).
  const bool savedCaseCheck = caseCheck_;
  caseCheck_ = true;
  // The result is held until the case setting is restored; a return in between would leave exact
  // case switched on for the rest of the script.
  const int result = entry != nullptr ? pushEntry(*entry, op) : pushVariable(hidden.name, op);
  caseCheck_ = savedCaseCheck;
  // An operand that was not found would look to the callers like "no primary" with no error, so
  // for a variable declared a moment ago it is turned into a failure.
  if (result == 0 && !op.parsed) return CE_FATAL;
  return result;
}
