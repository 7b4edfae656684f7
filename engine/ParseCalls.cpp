// Calls of plug-in commands and script functions, and their arguments.
#include <string>

#include "engine/CompileErrors.h"
#include "engine/ParseMathExpressions.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"

namespace {

// A plug-in's type reduced to its base type; a type the plug-in does not know counts
// as uint8.
ScriptTypeCode baseTypeOf(const PlugInBase* plugIn, ScriptTypeCode type) {
  ScriptTypeCode base = kTypeUInt8;
  // Without a plug-in only the built-in types, those below kFirstPlugInType, keep their code.
  if (plugIn == nullptr) return type < kFirstPlugInType ? type : kTypeUInt8;
  if (plugIn->getBaseType(type, base) != PLUGIN_NO_ERROR) return kTypeUInt8;
  return base;
}

}  // namespace

// Tries the current identifier as a plug-in command, then as a script function. When neither fits
// it returns 0 with `matched` still false and no token consumed, so the caller can try the name as
// something else. Once `matched` is true, a non-zero result is an error inside the call itself.
int ParseMathExpressions::parseCall(bool& matched, TypeSpec& result, bool resultFlag) {
  matched = false;
  if (currentToken_.kind != TOKEN_IDENTIFIER) return 0;
  const std::string name = currentToken_.text;
  ByteCodeManager& cm = codeManager();

  bool found = false;
  CommandDescriptor command;
  PlugInBase* plugIn = nullptr;
  if (const int looked = cm.isPlugInCommand(name, found, command, plugIn, caseCheck_); looked != CM_SUCCESS)
    return mapGeneratorResult(looked);
  // A command hides a script function of the same name. The name is consumed here, so callPlugIn
  // starts at "(", whereas callScript starts at the name and skips it itself.
  if (found) {
    matched = true;
    if (const int advanced = nextToken(); advanced != 0) return advanced;
    return callPlugIn(command, plugIn, result, resultFlag);
  }

  int whichList = 0;
  FunctionRecord* function = nullptr;
  cm.findFunction(name, found, whichList, function);
  if (found && function != nullptr) {
    matched = true;
    return callScript(*function, result, resultFlag);
  }
  return 0;
}

// Compiles the arguments in order, then emits the call, so their code runs before it. `position`
// walks the declared parameters, `given` counts the arguments and `cells` the stack cells they
// take. For one scalar parameter followed by "...", the call f(1, x, y) with scalar x and y ends
// with 2 declared, 3 given and 1 + 2 + 2 = 5 cells.
int ParseMathExpressions::callPlugIn(const CommandDescriptor& command, PlugInBase* plugIn, TypeSpec& result,
                                     bool resultFlag) {
  if (!isOperator("(")) return CE_CALL_NEEDS_PARENS;
  if (int advanced = nextToken(); advanced != 0) return advanced;

  const std::uint32_t count = command.parameters != nullptr ? command.parameterCount : 0;
  std::uint32_t position = 0;
  std::uint32_t given = 0;
  std::uint32_t cells = 0;
  bool stoppedAtVariadic = false;
  bool afterComma = false;
  while (position < count) {
    const ParameterDescriptor& parameter = command.parameters[position];
    const bool variadic = parameter.kind == kKindVariadic;
    if (variadic && isOperator(")") && !afterComma) {
      stoppedAtVariadic = true;  // "..." takes zero or more arguments, but a "," one more
      break;
    }
    // With requiredArguments 1 and three parameters, f(a) stops here at position 1 and passes one
    // argument. The value -1 turns omission off: each missing parameter then goes on to
    // parseArgument, which compiles its default or fails.
    if (!variadic && isOperator(")") && command.requiredArguments != -1 &&
        position >= static_cast<std::uint32_t>(command.requiredArguments))
      break;  // the remaining parameters are omitted

    const TypeSpec expected{baseTypeOf(plugIn, parameter.type), parameter.kind, parameter.pointerDepth};
    const std::string defaultText = parameter.defaultExpression != nullptr ? parameter.defaultExpression : "";
    bool parsed = false;
    std::uint32_t argumentCells = 0;
    if (const int failed = parseArgument(parsed, argumentCells, expected, defaultText); failed != 0) {
      detail_ << "Argument " << (parameter.name != nullptr ? parameter.name : "") << " " << (position + 1);
      return failed;
    }
    ++given;
    cells += argumentCells;

    afterComma = false;
    if (variadic) {
      if (isOperator(",")) {
        if (const int advanced = nextToken(); advanced != 0) return advanced;
        afterComma = true;
        // `position` stays on "...", so the next argument is checked against the same parameter.
        continue;
      }
      if (!isOperator(")")) return CE_INVALID_COMMAND_ARGUMENT;
      stoppedAtVariadic = true;
      break;
    }
    // If ")" follows while parameters remain, the loop runs again and the tests at its top choose
    // between omission and defaults.
    ++position;
    if (position == count) break;  // the last declared parameter: ")" is checked below
    if (isOperator(",")) {
      if (const int advanced = nextToken(); advanced != 0) return advanced;
      afterComma = true;
    } else if (!isOperator(")")) {
      return CE_INVALID_COMMAND_ARGUMENT;
    }
  }
  if (!isOperator(")")) return CE_CALL_NO_END_PAREN;

  const Site where = site();
  const PlugInCallOperands operands{command.id, count, given, cells};
  int emitted = codeManager().emitCallPlugIn(operands, plugIn, resultFlag, where.file, where.line);
  // The temporaries made for "..." arguments are referred to from the stack during the call, so
  // they may be released only after it.
  if (emitted == CM_SUCCESS && given > 0 && stoppedAtVariadic)
    emitted = codeManager().emitFreeTemps(where.file, where.line);
  if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
  if (const int advanced = nextToken(); advanced != 0) return advanced;
  result = TypeSpec{baseTypeOf(plugIn, command.returnType), command.returnKind, command.returnPointerDepth};
  return 0;
}

// Unlike a plug-in command, a script function has no optional parameters: the empty default text
// makes f() fail for a one-parameter function, and a surplus argument fails at the test for ")".
// The cell counts are not passed on, since emitCallScript gets the function record.
int ParseMathExpressions::callScript(FunctionRecord& function, TypeSpec& result, bool resultFlag) {
  if (int advanced = nextToken(); advanced != 0) return advanced;
  if (!isOperator("(")) return CE_CALL_NEEDS_PARENS_2;
  if (int advanced = nextToken(); advanced != 0) return advanced;

  const std::size_t count = function.parameters.size();
  for (std::size_t k = 0; k < count; ++k) {
    const ParamDeclaration& parameter = function.parameters[k];
    const TypeSpec expected{parameter.type, parameter.kind, parameter.pointerDepth};
    bool parsed = false;
    std::uint32_t cells = 0;
    if (const int failed = parseArgument(parsed, cells, expected, std::string()); failed != 0) {
      detail_ << "Argument " << (k + 1);
      return failed;
    }
    if (k + 1 < count) {
      if (!isOperator(",")) return CE_INVALID_COMMAND_ARGUMENT;
      if (const int advanced = nextToken(); advanced != 0) return advanced;
    }
  }
  if (!isOperator(")")) return CE_CALL_NO_END_PAREN_2;

  const Site where = site();
  if (const int emitted = codeManager().emitCallScript(function, resultFlag, where.file, where.line);
      emitted != CM_SUCCESS)
    return mapGeneratorResult(emitted);
  if (const int advanced = nextToken(); advanced != 0) return advanced;
  result = TypeSpec{function.head.type, function.head.kind, function.head.pointerDepth};
  return 0;
}

// On success the current token is the one after the argument, normally "," or ")". This holds for
// a default too, so several missing arguments can be filled in one after another.
int ParseMathExpressions::parseArgument(bool& parsed, std::uint32_t& cells, const TypeSpec& parameter,
                                        const std::string& defaultText) {
  parsed = false;
  cells = 0;
  if (const int result = parseArgumentOnce(parsed, cells, parameter); result != 0 || parsed) return result;

  // No expression: only an argument list that closes here may leave it out.
  if (!isOperator(")")) return CE_INVALID_COMMAND_ARGUMENT;
  if (defaultText.empty()) return CE_NO_DEFAULT_ARGUMENTS;
  // The default is compiled as if it had been written before the ")".
  scanner_.insertText(defaultText + ")");
  // The ")" that was current has already been read from the scanner and is replaced here. The copy
  // appended to the default takes its place: for the default "5" the tokens are 5 and ")", and the
  // caller again finds ")".
  if (const int result = nextToken(); result != 0) return result;
  if (const int result = parseArgumentOnce(parsed, cells, parameter); result != 0) return result;
  return parsed ? 0 : CE_INVALID_DEFAULT_ARGUMENT;
}

// Compiles one expression and brings its result into the form the parameter expects. Returning 0
// with `parsed` false means there was no expression, which parseArgument takes as the cue for a
// default.
int ParseMathExpressions::parseArgumentOnce(bool& parsed, std::uint32_t& cells, const TypeSpec& parameter) {
  parsed = false;
  cells = 0;
  Operand argument;
  argument.d = TypeSpec{kTypeVoid, kKindScalar, 0};
  if (const int result = parseLevel(1, argument); result != 0) return result;
  if (!argument.parsed) return 0;
  parsed = true;

  const bool variadic = parameter.kind == kKindVariadic;
  // Only a plain void is refused; a pointer to void has a depth above 0 and passes.
  if (argument.d.type == kTypeVoid && argument.d.pointerDepth == 0) return CE_VOID_FUNCTION_ARGUMENT;
  if (!variadic && argument.d.pointerDepth != parameter.pointerDepth) return CE_PARAMETER_DEREF_MISMATCH;

  const Site where = site();
  ByteCodeManager& cm = codeManager();
  bool reference = false;
  // A pending operand is still a reference whose value has not been loaded.
  if (argument.pending) {
    if (variadic && argument.d.pointerDepth == 0) {
      if (const int result = loadOperand(argument, argument.d.type); result != 0) return result;
      // Variadic scalars are passed by reference to a temporary holding the value. By the opcode
      // table, a variable's reference takes 2 cells, loading leaves 1, and TempVar adds 1, giving
      // the 2 cells counted below.
      const int emitted = cm.emitTempVar(argument.d.type, where.file, where.line);
      if (emitted != CM_SUCCESS) return mapGeneratorResult(emitted);
      reference = true;  // the temporary's reference
    } else if (!variadic && parameter.kind == kKindScalar) {
      if (const int result = loadOperand(argument, parameter.type); result != 0) return result;
    } else {
      // Pointers given to "..." and arguments for non-scalar parameters stay references, so
      // nothing is emitted.
      reference = true;
    }
  } else if (!variadic && argument.d.pointerDepth == 0) {
    // The value is already on the stack; types of the same class share a representation there and
    // need no conversion.
    if (ScriptTypeClass(argument.d.type) != ScriptTypeClass(parameter.type)) {
      if (const int result = convertValue(argument.d.type, parameter.type); result != 0) return result;
    }
  } else if (variadic && argument.d.kind == kKindScalar && argument.d.pointerDepth == 0) {
    // A computed value has no variable to refer to, so it gets a temporary as well, and "..."
    // receives scalars in one form.
    if (const int emitted = cm.emitTempVar(argument.d.type, where.file, where.line); emitted != CM_SUCCESS)
      return mapGeneratorResult(emitted);
    reference = true;
  }
  // A reference takes two cells, whatever the parameter's depth.
  cells = variadic || argument.d.pointerDepth != 0 || reference ? 2 : 1;
  return 0;
}
