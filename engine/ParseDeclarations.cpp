// Declarations: variables with pointer stars, array dimensions and initialisers,
// function prototypes and definitions with their parameter lists, and structures.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/CompileErrors.h"
#include "engine/Parser.h"

namespace {

VariableKind kindAfterDimension(std::int32_t depthBefore) {
  return depthBefore == 0 ? kKindPointer : kKindPointerPointer;
}

}  // namespace

int Parser::checkDeclaredName(const std::string& name) {
  // The name check looks at the current token; the declared name stands in for it.
  const Token saved = currentToken_;
  currentToken_ = Token{name, TOKEN_IDENTIFIER};
  bool taken = false;
  const int result = checkNameFree(taken);
  currentToken_ = saved;
  return result;
}

int Parser::parseDimensions(ParamDeclaration& declaration) {
  while (isOpenBracket()) {
    if (const int r = nextToken(); r != 0) return r;
    ParsedNumber size;
    bool found = false;
    if (const int r = parseConstant(found, size); r != 0) return r;
    if (!found) return CE_ILLEGAL_CONSTANT;
    // Dimensions are 32-bit sizes: a 64-bit constant beyond that names no array.
    if (size.type == kTypeDouble ||
        ((size.type == kTypeInt64 || size.type == kTypeUInt64) &&
         size.value > std::numeric_limits<std::uint32_t>::max())) {
      return CE_ILLEGAL_CONSTANT;
    }
    declaration.dimensions.push_back(size.lowWord());
    if (const int r = nextToken(); r != 0) return r;
    if (!isCloseBracket()) return CE_NO_END_BRACKET;
    if (const int r = nextToken(); r != 0) return r;
  }
  return 0;
}

int Parser::parseDeclaration(DeclarationResult& found, ParamDeclaration& declaration,
                             std::vector<ParamDeclaration>& parameters) {
  found = DeclarationResult{};
  bool runtime = false;
  if (isKeyword("redef")) {
    found.redef = true;
    if (const int r = nextToken(); r != 0) return r;
  }
  if (isKeyword("runtime")) {
    runtime = true;
    if (const int r = nextToken(); r != 0) return r;
  }

  bool typed = false;
  if (const int r = parseTypeSpec(typed, declaration); r != 0) return r;
  if (!typed) return 0;
  if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_INVALID_IDENTIFIER;
  const std::string name = currentToken_.text;
  declaration.name = name;
  if (const int r = nextToken(); r != 0) return r;

  const int clash = checkDeclaredName(name);
  if (clash == CE_EXISTS_AS_FUNCTION && found.redef) {
    globalMessage("Warning - redefinition of function:  " + name);
  } else if (clash != 0) {
    return clash;
  }

  if (isOperatorToken("(")) {
    declaration.runtimeFlag = runtime ? 1 : 0;
    if (const int r = nextToken(); r != 0) return r;
    found.function = true;
    return parseParameterList(parameters);
  }

  found.variable = true;
  declaration.runtimeFlag = 0;
  // A variable cannot be run-time: the declaration stops at its ';' check with the
  // name as the error token.
  if (runtime) currentToken_.text = name;
  if (const int r = parseDimensions(declaration); r != 0) {
    currentToken_.text = name;
    return r;
  }
  if (!declaration.dimensions.empty()) {
    declaration.kind = kindAfterDimension(declaration.pointerDepth);
    ++declaration.pointerDepth;
  }
  return 0;
}

int Parser::parseParameterList(std::vector<ParamDeclaration>& parameters) {
  if (isKeyword("void")) {
    if (const int r = nextToken(); r != 0) return r;
    if (!isOperatorToken(")")) return CE_INVALID_IDENTIFIER;
  }
  while (!isOperatorToken(")")) {
    ParamDeclaration parameter;
    bool typed = false;
    if (const int r = parseTypeSpec(typed, parameter); r != 0) return r;
    if (!typed) return CE_INVALID_FUNCTION_ARGUMENT;
    if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_INVALID_IDENTIFIER;
    parameter.name = currentToken_.text;
    if (const int r = nextToken(); r != 0) return r;
    if (isOpenBracket()) {
      if (const int r = nextToken(); r != 0) return r;
      if (!isCloseBracket()) return CE_ARRAY_ARGUMENT_NOT_EMPTY;
      parameter.dimensions.push_back(1);
      if (const int r = nextToken(); r != 0) return r;
      if (const int r = parseDimensions(parameter); r != 0) return r;
      parameter.kind = kindAfterDimension(parameter.pointerDepth);
      ++parameter.pointerDepth;
    }
    parameters.push_back(std::move(parameter));
    if (isOperatorToken(",")) {
      if (const int r = nextToken(); r != 0) return r;
    } else if (!isOperatorToken(")")) {
      return CE_ILLEGAL_FUNCTION_DECLARATION;
    }
  }
  return nextToken();
}

int Parser::initialiserElementText(std::string& text) {
  // A sign is an operator token of its own; the operand after it follows directly.
  // The number of signs is bounded by the line, and each step reads a token.
  while (currentToken_.kind == TOKEN_OPERATOR && (currentToken_.text == "-" || currentToken_.text == "+" ||
                                                  currentToken_.text == "~" || currentToken_.text == "!")) {
    text += currentToken_.text;
    if (const int r = nextToken(); r != 0) return r;
  }
  switch (currentToken_.kind) {
    case TOKEN_HEX:
      text += "0x";
      text += currentToken_.text;
      break;
    case TOKEN_CHARACTER:
      text += '\'';
      text += currentToken_.text;
      text += '\'';
      break;
    case TOKEN_STRING:
      // The token holds the characters between the quotes, escapes unchanged, so
      // putting the quotes back gives the literal as written.
      text += '"';
      text += currentToken_.text;
      text += '"';
      break;
    default:
      text += currentToken_.text;
      break;
  }
  return 0;
}

int Parser::completeVariable(const ParamDeclaration& declaration) {
  const std::string& name = declaration.name;
  if (const int r = mapGeneratorResult(codeManager().declareVariable(declaration, caseCheck_)); r != 0) {
    currentToken_.text = name;
    return r;
  }

  if (isOperatorToken("=")) {
    if (declaration.dimensions.empty()) {
      // "x = value" compiles as the assignment it reads like.
      scanner_.insertText(name + "=");
      int r = nextToken();
      if (r == 0) {
        bool parsed = false;
        bool pending = false;
        TypeSpec d{declaration.type, declaration.kind, declaration.pointerDepth};
        r = parseAssignmentStatement(parsed, pending, d);
      }
      if (r != 0) {
        currentToken_.text = name;
        return r;
      }
    } else if (declaration.dimensions.size() == 1) {
      if (const int r = nextToken(); r != 0) return r;
      if (!isOpenBrace()) return CE_MISSING_OPEN_BRACE;
      // The elements become assignments "a[i]=element" compiled after the declaration.
      std::string text;
      for (std::uint64_t index = 0;; ++index) {
        if (const int r = nextToken(); r != 0) return r;
        text += ';';
        text += name;
        text += '[';
        text += std::to_string(index);
        text += "]=";
        if (const int r = initialiserElementText(text); r != 0) return r;
        if (const int r = nextToken(); r != 0) return r;
        if (isOperatorToken(",")) continue;
        if (isCloseBrace()) break;
        return CE_FATAL;
      }
      scanner_.insertText(text);
      if (const int r = nextToken(); r != 0) return r;
    } else {
      return CE_LVAR_ILLEGAL_TYPE;
    }
  }

  if (const int r = expectSemicolon(); r != 0) {
    currentToken_.text = name;
    return r;
  }
  return 0;
}

void Parser::abandonFunctionBody() {
  ByteCodeManager& cm = codeManager();
  inFunctionBody_ = false;
  currentFunctionHead_ = ParamDeclaration{};
  currentFunctionHead_.name = ByteCodeManager::kTopLevelName;
  if (cm.atTopLevel()) return;
  // Code of a body that never reached its closing brace ends without its Return;
  // without a body the function is removed with the other undefined ones.
  FunctionRecord& record = cm.currentFunction();
  cm.setCurrentFunction(nullptr);
  record.code.reset();
  record.symbols.reset();
  for (ParamDeclaration& parameter : record.parameters) parameter.boundEntry = nullptr;
}

int Parser::completeFunction(ParamDeclaration& declaration, std::vector<ParamDeclaration>& parameters, bool redef) {
  ByteCodeManager& cm = codeManager();
  FunctionDeclaration function;
  function.head = declaration;
  function.parameters = parameters;
  function.redefinition = redef;

  if (!isOpenBrace()) {
    if (const int r = expectSemicolon(); r != 0) return r;
    function.prototypeOnly = true;
    return mapGeneratorResult(cm.beginFunction(function, caseCheck_));
  }

  // A definition inside a body would make its own record current and hand the rest
  // of the enclosing body to the top level at its closing brace.
  if (inFunctionBody_) return CE_NESTED_FUNCTION;
  if (const int r = nextToken(); r != 0) return r;
  function.prototypeOnly = false;
  if (const int r = mapGeneratorResult(cm.beginFunction(function, caseCheck_)); r != 0) return r;

  setInFunctionBody(true);
  ParamDeclaration saved = std::exchange(currentFunctionHead_, declaration);
  bool matched = false;
  bool lastWasReturn = false;
  const int body = parseStatement(matched, lastWasReturn);
  currentFunctionHead_ = std::move(saved);
  setInFunctionBody(false);
  if (body != 0) {
    abandonFunctionBody();
    return body;
  }
  if ((declaration.type != kTypeVoid || declaration.pointerDepth > 0) && !lastWasReturn) {
    abandonFunctionBody();
    return CE_UNRECOGNIZED_OR_MISSING_RETURN;
  }
  if (!isCloseBrace()) {
    abandonFunctionBody();
    return CE_INVALID_END_BRACE;
  }
  const Site brace = site();
  if (const int r = mapGeneratorResult(cm.endFunction(brace.file, brace.line)); r != 0) return r;
  return nextToken();
}

int Parser::parseDeclarationStatement(bool& matched) {
  matched = false;
  DeclarationResult found;
  ParamDeclaration declaration;
  std::vector<ParamDeclaration> parameters;
  if (const int r = parseDeclaration(found, declaration, parameters); r != 0) return r;
  if (found.variable) {
    matched = true;
    return completeVariable(declaration);
  }
  if (found.function) {
    matched = true;
    return completeFunction(declaration, parameters, found.redef);
  }
  return 0;
}

int Parser::parseStructStatement(bool& matched) {
  matched = false;
  if (!isKeyword("struct")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_INVALID_IDENTIFIER;
  const std::string name = currentToken_.text;
  bool taken = false;
  if (const int r = checkNameFree(taken); r != 0) return r;
  if (const int r = nextToken(); r != 0) return r;
  if (isOpenBrace()) {
    if (const int r = nextToken(); r != 0) return r;
  }

  std::vector<ParamDeclaration> members;
  while (!isCloseBrace()) {
    DeclarationResult found;
    ParamDeclaration member;
    std::vector<ParamDeclaration> parameters;
    // The member's own error is not reported: what it declared decides.
    static_cast<void>(parseDeclaration(found, member, parameters));
    if (found.redef) return CE_REDEF_IN_STRUCT;
    if (found.function) return CE_FUNCTION_IN_CLASS;
    if (!found.variable) return CE_INVALID_STRUCT_ARGUMENT;
    // Members are bytes in the structure's storage: an array of one dimension is
    // accepted, a pointer (or an array of pointers) is not.
    if (member.pointerDepth > 0 && (member.dimensions.size() != 1 || member.pointerDepth != 1)) {
      return CE_STRUCT_POINTER;
    }
    members.push_back(std::move(member));
    if (!isSemicolon()) return CE_INVALID_STRUCT_DECLARATION;
    if (const int r = nextToken(); r != 0) return r;
  }
  if (const int r = nextToken(); r != 0) return r;
  // Inside a function body the structure is defined all the same.
  static_cast<void>(codeManager().defineStruct(name, members));
  return 0;
}
