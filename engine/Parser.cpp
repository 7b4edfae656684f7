/*
 * Compiles script statements token by token into byte code and, on "execute", runs what was
 * compiled. run() loops over parseStatement, which hands each statement to dispatchStatement; the
 * statement parsers chosen there come back to one of these two for their blocks and bodies. A
 * parser says through `matched` whether the statement was its own, and any result other than 0
 * climbs back to run(), where an error is reported and the pending code thrown away. Forward jumps
 * are emitted with displacement 0 and patched once their target is known. Loops and switches push
 * the targets of break and continue onto shared stacks before compiling their bodies.
 */
#include "engine/Parser.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/ByteCodeManager.h"
#include "engine/CompileErrors.h"
#include "engine/InputEngine.h"
#include "engine/MessageManager.h"

namespace {

// Pops the entries a statement pushed onto the parser's target stacks when it
// leaves, on every path.
template <typename Container>
class PopOnExit {
 public:
  // Construct this right after the push it belongs to: the destructor drops whatever entry is last
  // at that moment. Nested statements have returned by then and have removed their own entries.
  explicit PopOnExit(Container& stack) : stack_(&stack) {}
  ~PopOnExit() {
    // Calling pop_back on an empty container is undefined behaviour, so a stack that was emptied
    // in the meantime is left alone.
    if (stack_ != nullptr && !stack_->empty()) stack_->pop_back();
  }
  // A copy would pop a second entry, one that belongs to an enclosing statement.
  PopOnExit(const PopOnExit&) = delete;
  PopOnExit& operator=(const PopOnExit&) = delete;

 private:
  Container* stack_;
};

// One level of a nesting count, left again on every path.
class NestingLevel {
 public:
  explicit NestingLevel(std::uint32_t& depth) : depth_(depth) { ++depth_; }
  ~NestingLevel() { --depth_; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  // Held by reference, so the counter has to outlive this object. Copying is disabled because a
  // copy would count down without having counted up.
  std::uint32_t& depth_;
};

// Tells widenConstant which of its two 64-bit views to turn into a double; a type not listed here
// is converted as unsigned.
bool isSignedType(ScriptTypeCode type) { return type == kTypeInt32 || type == kTypeInt64; }

// The bits of a case constant pushed as `target`, which is at least as wide as the
// constant's own type. A 32-bit constant holds its value in the low word.
std::uint64_t widenConstant(const ParsedNumber& constant, ScriptTypeCode target) {
  const ScriptTypeCode source = constant.type;
  std::int64_t asSigned = 0;
  std::uint64_t asUnsigned = 0;
  switch (source) {
    case kTypeInt32:
      // The cast to a signed 32-bit value comes first so that widening copies the sign: a low word
      // of 0xFFFFFFFB is -5 and becomes 0xFFFFFFFFFFFFFFFB, while the same word as kTypeUInt32
      // stays 4294967291.
      asSigned = static_cast<std::int32_t>(constant.lowWord());
      asUnsigned = static_cast<std::uint64_t>(asSigned);
      break;
    case kTypeUInt32:
      asUnsigned = constant.lowWord();
      asSigned = static_cast<std::int64_t>(asUnsigned);
      break;
    case kTypeDouble:
      // The value already holds the bits of a double, and a target at least as wide needs no other
      // form.
      return constant.value;
    default:
      asUnsigned = constant.value;
      asSigned = static_cast<std::int64_t>(asUnsigned);
      break;
  }
  if (target == kTypeDouble) {
    // The choice of view matters here: an int32 of -5 must give -5.0, but its sign-extended bits
    // read as unsigned would give about 1.8e19.
    const double d = isSignedType(source) ? static_cast<double>(asSigned) : static_cast<double>(asUnsigned);
    return std::bit_cast<std::uint64_t>(d);
  }
  // A signed and an unsigned 64-bit integer share one bit pattern, so this view serves both kinds
  // of integer target.
  return asUnsigned;
}

}  // namespace

Parser::Parser() {
  // The parser starts outside any script function. parseReturn reads this head to decide whether a
  // return needs a value.
  currentFunctionHead_.name = ByteCodeManager::kTopLevelName;
}

Parser::~Parser() = default;

// ---- helpers ----------------------------------------------------------------------------

MessageManager* Parser::messages() const { return context_->messageManager(); }

void Parser::globalMessage(const std::string& text) const {
  // Without a message manager the text is dropped, so reporting never changes the course of a
  // compile.
  if (MessageManager* m = messages()) m->globalMessage(text.c_str());
}

void Parser::sessionMessage(const std::string& text) const {
  if (MessageManager* m = messages()) m->sessionMessage(text.c_str(), false);
}

// The current code size is the address the next instruction will get. Labels and jump sites are
// taken this way throughout, so the call has to come before the instruction is emitted.
std::uint32_t Parser::here() const { return codeManager().codeSize(); }

namespace {
std::int32_t displacement(std::uint32_t from, std::uint32_t to) {
  // Subtracts in 64 bits because both addresses are unsigned and a backward jump needs a negative
  // result: from 120 to 100 gives -20.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from));
}
}  // namespace

// For targets whose address is already known. here() is evaluated before the emitter appends
// anything, so the displacement counts from the jump's own address, the same base patchJumpTo
// uses.
int Parser::emitJumpAt(std::uint32_t target) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitJump(displacement(here(), target), where.file, where.line));
}

int Parser::emitJumpIfTrueAt(std::uint32_t target) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitJumpIfTrue(displacement(here(), target), where.file, where.line));
}

int Parser::emitJumpIfFalseAt(std::uint32_t target) {
  const Site where = site();
  return mapGeneratorResult(codeManager().emitJumpIfFalse(displacement(here(), target), where.file, where.line));
}

int Parser::emitPlaceholderJump(std::uint32_t& at) {
  // Saved before emitting, because afterwards here() already lies past the jump and the patch
  // would hit the wrong address.
  at = here();
  const Site where = site();
  return mapGeneratorResult(codeManager().emitJump(0, where.file, where.line));
}

// A jump made here has to be completed with patchJumpIfFalseTo, not patchJumpTo, since the code
// manager patches the two kinds through different calls.
int Parser::emitPlaceholderJumpIfFalse(std::uint32_t& at) {
  at = here();
  const Site where = site();
  return mapGeneratorResult(codeManager().emitJumpIfFalse(0, where.file, where.line));
}

// `at` must be an address recorded by emitPlaceholderJump. The target may be here(), which stands
// for the next instruction even though it has not been emitted yet.
int Parser::patchJumpTo(std::uint32_t at, std::uint32_t target) {
  return mapGeneratorResult(codeManager().patchJump(at, displacement(at, target)));
}

int Parser::patchJumpIfFalseTo(std::uint32_t at, std::uint32_t target) {
  return mapGeneratorResult(codeManager().patchJumpIfFalse(at, displacement(at, target)));
}

// Statement parsers remove their own entries through PopOnExit; this empties the stacks outright
// when no statement is open any more, before a run and after a failed compile.
void Parser::clearControlStacks() {
  breakTargets_.clear();
  continueTargets_.clear();
  switches_.clear();
}

// True when the next read would have to wait for a new command: only blanks are left on the
// current line, no input file is open and no "execute" is queued. run() must ask before its first
// nextToken, since that read moves the cursor and may fetch a line.
bool Parser::inputIsIdle() {
  const std::string& line = scanner_.line();
  for (std::size_t i = scanner_.cursor(); i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '\t') return false;
  }
  const InputEngine* input = context_->inputEngine();
  return input == nullptr || (input->openFileCount() == 0 && !input->nextIsExecute());
}

// ---- reports ----------------------------------------------------------------------------

void Parser::compileErrorText(int code, std::string& text) {
  text = compileErrorMessage(code, takeDetailText(detail_));
}

// Uses the scanner's position and the current token and statement text, so it has to run before
// the parser reads on or discards the line.
void Parser::reportCompileError(int code) {
  std::string file;
  std::int32_t line = 0;
  scanner_.position(file, line);
  CompileErrorSite where;
  where.fileName = file;
  where.line = line;
  where.tokenText = currentToken_.text;
  where.statementText = statementText_;
  const CompileErrorReport report = compileErrorReport(code, takeDetailText(detail_), where);
  globalMessage(report.first);
  if (!report.second.empty()) globalMessage(report.second);
}

void Parser::reportRunError(int code) { globalMessage(runErrorReport(code, takeDetailText(detail_))); }

// ---- the compile loop -------------------------------------------------------------------

int Parser::run() {
  // A new command begins when the first read has to wait for one: an abort that was
  // asked for while nothing was being compiled or run has nothing left to stop.
  // Where the deliverer clears the abort state as it hands the command over, an
  // abort between that hand-over and this read belongs to the new command.
  const bool newCommand = inputIsIdle();
  const InputEngine* input = context_->inputEngine();
  const bool clearedOnDelivery = input != nullptr && input->clearsAbortOnDelivery();
  int result = nextToken();
  if (newCommand && !clearedOnDelivery) clearAbort();
  statementText_ = scanner_.line();

  if (result == 0) {
    for (;;) {
      // parseStatement returns at the first token that begins no statement, so these two words are
      // looked for before each call to it.
      if (currentToken_.text == "execute") {
        clearControlStacks();
        const int ran = finishAndRun();
        // Repeated here because this path returns ahead of the common ending below. includeOnce_
        // is not cleared on this path.
        codeManager().setRunAfterCompile(1);
        return ran;
      }
      if (currentToken_.text == "terminate") {
        result = 1;
        break;
      }
      bool matched = false;
      bool lastWasReturn = false;
      result = parseStatement(matched, lastWasReturn);
      if (result != 0) break;
      // Without a match the same token could come round again and again, so this ends the loop
      // with an error.
      if (!matched) {
        result = CE_NO_STATEMENT_MATCHED;
        break;
      }
    }
  }

  includeOnce_.clear();
  codeManager().setRunAfterCompile(1);
  // 1 stands for a requested stop rather than an error, whether it came from "terminate" or from a
  // read. Nothing is reported, and open input and pending code are left as they are.
  if (result == 1) return 1;

  // The report comes first because the steps after it discard the line it describes. The rest of
  // the input is then closed, so that the parser does not resume in the middle of a failed script.
  reportCompileError(result);
  if (InputEngine* input = context_->inputEngine()) input->closeAll();
  scanner_.discardLine();
  clearControlStacks();
  abandonFunctionBody();
  // A failing reset takes the place of the compile error as the result, and the undefined
  // functions are then not removed.
  if (const int reset = codeManager().resetPendingCode(); reset != 0) return mapGeneratorResult(reset);
  codeManager().removeUndefinedFunctions();
  return result;
}

int Parser::runPendingCode() { return mapGeneratorResult(codeManager().compileAndRun()); }

int Parser::finishAndRun() {
  // An abort that came after the compile but before the code started to run stops
  // the code from running at all.
  if (abortFlag()) {
    clearAbort();
    codeManager().resetPendingCode();
    codeManager().removeUndefinedFunctions();
    reportRunError(CE_SCRIPT_ABORTED);
    return CE_SCRIPT_ABORTED;
  }
  const int result = runPendingCode();
  // The run is over: an abort asked for while the machine was not running (just
  // before it started or just after it ended) belongs to this run, not to the next.
  clearAbort();
  // 0 and 1 are the results that are not errors; both go back to the caller without a report.
  if (result == 0 || result == 1) return result;
  if (result == CE_FUNCTION_NOT_DEFINED || result == CE_RUNTIME_FUNCTION_NOT_DEFINED) {
    // The names are fetched before removeUndefinedFunctions runs, while the functions are still
    // there to be listed.
    std::vector<std::string> names;
    codeManager().undefinedFunctionNames(names);
    std::string text = "Error - Functions declared but not defined in script:\n";
    globalMessage(text);
    for (const std::string& name : names) globalMessage(name + "\n");
    codeManager().removeUndefinedFunctions();
    return result;
  }
  reportRunError(result);
  return result;
}

// Compiles statements until a token begins none, and leaves that token for the caller to judge:
// run() looks for a command word, parseBlock and parseIf for the closing brace. `matched` stays
// true once one statement was found, while `lastWasReturn` describes the last one only.
int Parser::parseStatement(bool& matched, bool& lastWasReturn) {
  matched = false;
  for (;;) {
    // Renewed for every statement, so that an error report quotes the line on which the failing
    // statement began.
    statementText_ = scanner_.line();
    statementKind_ = currentToken_.kind;
    bool latest = false;
    if (const int result = dispatchStatement(latest); result != 0) return result;
    if (latest) {
      matched = true;
      lastWasReturn = false;
    } else {
      // "return" is not in the dispatch table because its callers treat it differently: here it
      // sets lastWasReturn, and parseIf leaves out the end jump after it.
      if (const int result = parseReturn(latest); result != 0) return result;
      if (latest) {
        matched = true;
        lastWasReturn = true;
      }
    }
    // Polled once per round, so a long script can be stopped between statements. The flag is
    // cleared here because the abort is now delivered as a result; left set, it would also stop
    // the next compile.
    if (abortFlag()) {
      clearAbort();
      return CE_COMPILE_ABORTED;
    }
    if (!latest) return 0;
  }
}

namespace {

// The statements a parser recognises by the first token alone, one bit each; the
// parsers without a bit (calls, declarations, assignments) decide for themselves.
enum : std::uint32_t {
  kFirstWhile = 1u << 0,
  kFirstDo = 1u << 1,
  kFirstFor = 1u << 2,
  kFirstCase = 1u << 3,
  kFirstIf = 1u << 4,
  kFirstSwitch = 1u << 5,
  kFirstHandler = 1u << 6,
  kFirstTestRoutines = 1u << 7,
  kFirstHelp = 1u << 8,
  kFirstQuestion = 1u << 9,
  kFirstStruct = 1u << 10,
  kFirstTopLevel = 1u << 11,
  kFirstBreak = 1u << 12,
  kFirstEmpty = 1u << 13,
};

// The statements the token can begin: the same tests the parsers make first.
std::uint32_t statementsBegunBy(const Token& token) {
  // The keys are views of string literals, which live for the whole program, so the static map
  // owns no text. Matching is exact and case-sensitive, which is why both spellings of the handler
  // and test words are listed.
  static const std::unordered_map<std::string_view, std::uint32_t> kWords = {
      {"while", kFirstWhile},       {"do", kFirstDo},
      {"for", kFirstFor},           {"case", kFirstCase},
      {"default", kFirstCase},      {"if", kFirstIf},
      {"switch", kFirstSwitch},     {"PushEH", kFirstHandler},
      {"pusheh", kFirstHandler},    {"PopEH", kFirstHandler},
      {"popeh", kFirstHandler},     {"TestRoutines", kFirstTestRoutines},
      {"testroutines", kFirstTestRoutines}, {"help", kFirstHelp},
      {"struct", kFirstStruct},     {"fullpath", kFirstTopLevel},
      {"path", kFirstTopLevel},     {"casecheck", kFirstTopLevel},
      {"use", kFirstTopLevel},      {"compile", kFirstTopLevel},
      {"breakpoint", kFirstTopLevel}, {"break", kFirstBreak},
      {"continue", kFirstBreak},
  };
  std::uint32_t bits = 0;
  if (const auto it = kWords.find(token.text); it != kWords.end()) bits |= it->second;
  if (token.kind == TOKEN_RUN) bits |= kFirstTopLevel;
  // For "?" and "#" the token kind is checked as well, so a token of another kind with the same
  // text does not select these parsers.
  if (token.kind == TOKEN_OPERATOR && token.text == "?") bits |= kFirstQuestion;
  if (token.kind == TOKEN_OPERATOR && token.text == "#") bits |= kFirstTopLevel;
  if (!token.text.empty() && token.text.front() == ';') bits |= kFirstEmpty;
  return bits;
}

}  // namespace

int Parser::dispatchStatement(bool& matched) {
  using Statement = int (Parser::*)(bool&);
  // A new statement with a fixed first token needs a bit, an entry in statementsBegunBy and a row
  // here. If the word is missing from statementsBegunBy, its parser is skipped and never sees the
  // token.
  struct Row {
    Statement parse;
    std::uint32_t first;  // 0: asked whatever the token
  };
  // In the order they are tried; a parser whose first token is not there is skipped,
  // as it would not match.
  static constexpr Row kStatements[] = {
      {&Parser::parseWhile, kFirstWhile},
      {&Parser::parseDo, kFirstDo},
      {&Parser::parseFor, kFirstFor},
      {&Parser::parseCaseOrDefault, kFirstCase},
      {&Parser::parseIf, kFirstIf},
      {&Parser::parseSwitch, kFirstSwitch},
      {&Parser::parseCallStatement, 0},
      {&Parser::parseHandlerStatement, kFirstHandler},
      {&Parser::parseTestRoutines, kFirstTestRoutines},
      {&Parser::parseHelp, kFirstHelp},
      {&Parser::parseQuestion, kFirstQuestion},
      {&Parser::parseStructStatement, kFirstStruct},
      {&Parser::parseDeclarationStatement, 0},
      {&Parser::parseTopLevelCommand, kFirstTopLevel},
      {&Parser::parseBreakOrContinue, kFirstBreak},
      {&Parser::parseEmptyStatement, kFirstEmpty},
      {&Parser::parseAssignment, 0},
  };
  matched = false;
  // Every statement inside another one passes here, so this bounds the parser's
  // recursion whatever the script nests; the worker's stack holds this depth with
  // the deepest expression inside it.
  if (statementNesting_ >= kMaxStatementNesting) {
    detail_ << "(statements nested deeper than " << kMaxStatementNesting << " levels)";
    return CE_FATAL;
  }
  // Counts the level only after the limit check, and gives it back on errors too, so a failed
  // compile does not use up depth for the next one.
  const NestingLevel level(statementNesting_);
  std::uint32_t begun = statementsBegunBy(currentToken_);
  // For "break", only the kFirstBreak bit is set: the loop, case, if and switch rows are skipped,
  // the call and declaration parsers are asked and decline, and parseBreakOrContinue then matches.
  for (const Row& row : kStatements) {
    if (row.first != 0 && (begun & row.first) == 0) continue;
    if (const int result = (this->*row.parse)(matched); result != 0) return result;
    if (matched) return 0;
    // A parser that read on without matching (a declaration's "redef" or "runtime"
    // word, "path") leaves another first token to the parsers after it.
    begun = statementsBegunBy(currentToken_);
  }
  return 0;
}

// ---- blocks, bodies and conditions ------------------------------------------------------

int Parser::parseBlock(bool& matched) {
  matched = false;
  if (!isOpenBrace()) return 0;
  matched = true;
  if (const int result = nextToken(); result != 0) return result;
  bool any = false;
  bool lastWasReturn = false;
  // `any` is not looked at, so an empty block "{}" is accepted.
  if (const int result = parseStatement(any, lastWasReturn); result != 0) return result;
  // parseStatement stops at whatever it cannot begin a statement with, so an unknown word inside a
  // block ends up here as a missing brace.
  if (!isCloseBrace()) return CE_INVALID_END_BRACE;
  return nextToken();
}

int Parser::parseLoopBody() {
  bool matched = false;
  if (isOpenBrace()) return parseBlock(matched);
  return dispatchStatement(matched);
}

// Compiles one branch: a block, a single statement or, where `allowReturn` is set, a bare return.
// `wasStatement` stays false for the return. Unlike parseLoopBody it treats a missing statement as
// an error.
int Parser::parseBranch(bool allowReturn, bool& wasStatement) {
  wasStatement = false;
  bool matched = false;
  if (isOpenBrace()) {
    wasStatement = true;
    return parseBlock(matched);
  }
  if (const int result = dispatchStatement(matched); result != 0) return result;
  if (matched) {
    wasStatement = true;
    return 0;
  }
  if (allowReturn) {
    if (const int result = parseReturn(matched); result != 0) return result;
    if (matched) return 0;
  }
  return CE_INVALID_IDENTIFIER;
}

// Leaves one value on the stack for the conditional jump that follows. `parenthesised` is false
// for the middle part of a "for", whose parentheses enclose the whole header.
int Parser::parseCondition(bool parenthesised) {
  bool parsed = false;
  bool pending = false;
  TypeSpec d{kTypeInt32, kKindScalar, 0};
  const int result = parenthesised ? parseParenthesized(parsed, pending, d) : parseExpression(parsed, pending, d);
  if (result != 0) return result;
  if (!parsed) return CE_ILLEGAL_EXPRESSION;
  // `pending` means the operand has been parsed but its value not yet loaded, so the load has to
  // be emitted before any conversion.
  if (pending) {
    if (d.pointerDepth > 0) {
      const Site where = site();
      if (const int r = mapGeneratorResult(codeManager().emitAddressOf(where.file, where.line)); r != 0) return r;
    } else if (const int r = loadValue(d); r != 0) {
      return r;
    }
  }
  // Plain values are converted to kTypeBool; a pointer goes to the jump unconverted and is
  // accepted only with scalar kind.
  if (d.pointerDepth == 0) return convertValue(d.type, kTypeBool);
  return d.kind == kKindScalar ? 0 : CE_ILLEGAL_EXPRESSION;
}

// ---- loops ------------------------------------------------------------------------------

int Parser::parseWhile(bool& matched) {
  matched = false;
  if (!isKeyword("while")) return 0;
  matched = true;
  // Taken before the condition is compiled, because both "continue" and the jump at the end of the
  // body must evaluate the condition again.
  const std::uint32_t top = here();
  const Site whileSite = site();
  if (const int r = nextToken(); r != 0) return r;
  if (const int r = parseCondition(true); r != 0) return r;

  continueTargets_.push_back(top);
  PopOnExit popContinue(continueTargets_);
  std::uint32_t exitJump = 0;
  std::uint32_t skipJump = 0;
  std::uint32_t breakSlot = 0;
  // The code is laid out as condition, exit jump, skip jump, break slot, body, jump back. The skip
  // jump carries a true condition over the break slot into the body.
  if (const int r = emitPlaceholderJumpIfFalse(exitJump); r != 0) return r;
  if (const int r = emitPlaceholderJump(skipJump); r != 0) return r;
  // A "break" jumps back to this slot, whose address is already fixed, and the slot jumps on to
  // the end. However many breaks the body holds, only this one jump needs patching.
  breakTargets_.push_back(here());
  PopOnExit popBreak(breakTargets_);
  if (const int r = emitPlaceholderJump(breakSlot); r != 0) return r;
  if (const int r = patchJumpTo(skipJump, here()); r != 0) return r;

  if (const int r = parseLoopBody(); r != 0) return r;

  // Uses the position of the "while" word, saved at the start, since the scanner has moved past
  // the body by now.
  const int back = mapGeneratorResult(
      codeManager().emitJump(displacement(here(), top), whileSite.file, whileSite.line));
  if (back != 0) return back;
  const std::uint32_t end = here();
  if (const int r = patchJumpIfFalseTo(exitJump, end); r != 0) return r;
  return patchJumpTo(breakSlot, end);
}

int Parser::parseDo(bool& matched) {
  matched = false;
  if (!isKeyword("do")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  // Both slots sit ahead of the body because neither target is known yet: "continue" must reach
  // the condition and "break" the end, and both come after the body. The entry jump steps over
  // them on the first pass.
  std::uint32_t entryJump = 0;
  std::uint32_t continueSlot = 0;
  std::uint32_t breakSlot = 0;
  if (const int r = emitPlaceholderJump(entryJump); r != 0) return r;
  if (const int r = emitPlaceholderJump(continueSlot); r != 0) return r;
  if (const int r = emitPlaceholderJump(breakSlot); r != 0) return r;
  const std::uint32_t bodyStart = here();
  if (const int r = patchJumpTo(entryJump, bodyStart); r != 0) return r;
  continueTargets_.push_back(continueSlot);
  PopOnExit popContinue(continueTargets_);
  breakTargets_.push_back(breakSlot);
  PopOnExit popBreak(breakTargets_);

  if (const int r = parseLoopBody(); r != 0) return r;
  // The condition's code starts here, so a "continue" still tests it before the next pass.
  if (const int r = patchJumpTo(continueSlot, here()); r != 0) return r;
  if (!isKeyword("while")) return CE_INVALID_DO_WHILE_END;
  if (const int r = nextToken(); r != 0) return r;
  if (const int r = parseCondition(true); r != 0) return r;
  if (const int r = emitJumpIfTrueAt(bodyStart); r != 0) return r;
  if (const int r = patchJumpTo(breakSlot, here()); r != 0) return r;
  return expectSemicolon();
}

int Parser::parseFor(bool& matched) {
  matched = false;
  if (!isKeyword("for")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (!isOperatorToken("(")) return CE_FOR_MISSING_START_PAREN;
  if (const int r = nextToken(); r != 0) return r;

  // The initialisation: a declaration with its initialiser and ';', or an assignment.
  DeclarationResult found;
  ParamDeclaration declaration;
  std::vector<ParamDeclaration> parameters;
  if (const int r = parseDeclaration(found, declaration, parameters); r != 0) return r;
  if (found.redef) return CE_REDEF_IN_FOR;
  if (found.function) return CE_ASSIGNMENT_TO_FUNCTION;
  if (found.variable) {
    if (const int r = completeVariable(declaration); r != 0) return r;
  } else {
    bool assigned = false;
    if (const int r = parseAssignment(assigned); r != 0) return r;
  }

  // The step is compiled before the body but has to run after it. One pass goes from condition to
  // body, back to the step, then to this address, whose entry jump leads to the condition again.
  const std::uint32_t top = here();
  std::uint32_t entryJump = 0;
  std::uint32_t breakSlot = 0;
  std::uint32_t bodyJump = 0;
  if (const int r = emitPlaceholderJump(entryJump); r != 0) return r;
  breakTargets_.push_back(here());
  PopOnExit popBreak(breakTargets_);
  if (const int r = emitPlaceholderJump(breakSlot); r != 0) return r;
  if (const int r = patchJumpTo(entryJump, here()); r != 0) return r;

  if (const int r = parseCondition(false); r != 0) return r;
  // A false condition leaves through the break slot, so the end of the loop is patched in one
  // place for both ways out.
  if (const int r = emitJumpIfFalseAt(breakSlot); r != 0) return r;
  if (const int r = emitPlaceholderJump(bodyJump); r != 0) return r;
  if (!isSemicolon()) return CE_ILLEGAL_EXPRESSION;
  if (const int r = nextToken(); r != 0) return r;

  // Already known before the body is compiled, so "continue" can jump here directly and no slot is
  // needed.
  const std::uint32_t stepStart = here();
  continueTargets_.push_back(stepStart);
  PopOnExit popContinue(continueTargets_);
  bool parsed = false;
  bool pending = false;
  // The operand that begins a statement starts from no class.
  TypeSpec d{kTypeVoid, kKindScalar, 0};
  if (const int r = parseAssignmentStatement(parsed, pending, d); r != 0) return r;
  // As with the condition, the step cannot be left out: "for (i = 0; i < 3;)" is rejected here.
  if (!parsed) return CE_ILLEGAL_EXPRESSION;
  if (const int r = emitJumpAt(top); r != 0) return r;
  if (!isOperatorToken(")")) return CE_FOR_MISSING_END_PAREN;
  if (const int r = nextToken(); r != 0) return r;
  if (const int r = patchJumpTo(bodyJump, here()); r != 0) return r;

  bool wasStatement = false;
  if (const int r = parseBranch(false, wasStatement); r != 0) return r;
  if (const int r = emitJumpAt(stepStart); r != 0) return r;
  return patchJumpTo(breakSlot, here());
}

// ---- if and else ------------------------------------------------------------------------

int Parser::parseIf(bool& matched) {
  matched = false;
  if (!isKeyword("if")) return 0;
  matched = true;
  // An "else if" chain is compiled here in a loop rather than by recursion, so a
  // flat chain of any length needs no more stack than a single "if". The end jump
  // of every branch goes to the end of the whole chain.
  std::vector<std::uint32_t> endJumps;
  for (;;) {
    if (const int r = nextToken(); r != 0) return r;
    if (const int r = parseCondition(true); r != 0) return r;
    std::uint32_t falseJump = 0;
    if (const int r = emitPlaceholderJumpIfFalse(falseJump); r != 0) return r;

    if (isOpenBrace()) {
      if (const int r = nextToken(); r != 0) return r;
      bool any = false;
      bool lastWasReturn = false;
      if (const int r = parseStatement(any, lastWasReturn); r != 0) return r;
      // emplace_back returns a reference to the new element, and the jump's address is written
      // straight into it. The jump is emitted even if no "else" follows; it then simply leads to
      // the next instruction.
      if (const int r = emitPlaceholderJump(endJumps.emplace_back()); r != 0) return r;
      if (!isCloseBrace()) return CE_INVALID_END_BRACE;
      if (const int r = nextToken(); r != 0) return r;
    } else {
      bool branch = false;
      if (const int r = dispatchStatement(branch); r != 0) return r;
      if (branch) {
        if (const int r = emitPlaceholderJump(endJumps.emplace_back()); r != 0) return r;
      } else {
        // A return statement as the branch needs no end jump.
        if (const int r = parseReturn(branch); r != 0) return r;
        if (!branch) return CE_INVALID_IDENTIFIER;
      }
    }
    // Patched after the end jump was emitted, so a false condition lands behind that jump, at the
    // "else" part or at the end.
    if (const int r = patchJumpIfFalseTo(falseJump, here()); r != 0) return r;

    // The else part: another "if" of the chain, or the last branch.
    if (!isKeyword("else")) break;
    if (const int r = nextToken(); r != 0) return r;
    if (isKeyword("if")) continue;
    bool wasStatement = false;
    if (const int r = parseBranch(true, wasStatement); r != 0) return r;
    break;
  }
  const std::uint32_t end = here();
  // For "if (a) x; else if (b) y; else z;" there are two entries, behind x and y, and both are
  // sent past z. The last branch runs into the end by itself.
  for (const std::uint32_t jump : endJumps) {
    if (const int r = patchJumpTo(jump, end); r != 0) return r;
  }
  return 0;
}

// ---- switch -----------------------------------------------------------------------------

int Parser::parseSwitch(bool& matched) {
  matched = false;
  if (!isKeyword("switch")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  bool parsed = false;
  bool pending = false;
  TypeSpec d{kTypeInt32, kKindScalar, 0};
  if (const int r = parseParenthesized(parsed, pending, d); r != 0) return r;
  // Without a value the dispatch code would compare whatever cell lies below on the
  // stack (a caller's operand, or none at all).
  if (!parsed) return CE_ILLEGAL_EXPRESSION;
  if (pending) {
    if (const int r = loadValue(d); r != 0) return r;
  }
  if (d.kind != kKindScalar && d.pointerDepth != 0) return CE_ILLEGAL_EXPRESSION;
  // A pointer value has no case constants to compare with.
  if (d.pointerDepth != 0) return CE_ILLEGAL_EXPRESSION;

  // Pushed before the body is compiled, because the case labels in it add themselves to the last
  // record.
  switches_.emplace_back();
  PopOnExit popSwitch(switches_);
  std::uint32_t dispatchJump = 0;
  std::uint32_t breakSlot = 0;
  // The comparisons can only be emitted once the body has shown all its labels, so they are placed
  // after it and this jump carries the switch value there.
  if (const int r = emitPlaceholderJump(dispatchJump); r != 0) return r;
  breakTargets_.push_back(here());
  PopOnExit popBreak(breakTargets_);
  if (const int r = emitPlaceholderJump(breakSlot); r != 0) return r;

  bool wasStatement = false;
  if (const int r = parseBranch(false, wasStatement); r != 0) return r;
  const SwitchRecord& record = switches_.back();
  // A "default" alone does not count: a switch needs at least one case.
  if (record.cases.empty()) return CE_SWITCH_NO_CASES;

  // Code running off the end of the body must not fall into the comparisons, because the switch
  // value they need was already dropped at a label.
  if (const int r = emitJumpAt(breakSlot); r != 0) return r;
  if (const int r = patchJumpTo(dispatchJump, here()); r != 0) return r;

  ByteCodeManager& cm = codeManager();
  ScriptTypeCode current = d.type;
  // The switch value stays on the stack from one comparison to the next. They run in source order,
  // so of two labels that would both succeed the earlier one is taken.
  for (const CaseLabel& label : record.cases) {
    // std::max compares the numeric type codes, so their order decides which type is the wider.
    // `current` never narrows again: once a wider constant has been met, the later ones are pushed
    // in that type too.
    const ScriptTypeCode widened = std::max(current, label.value.type);
    int r = cm.emitPushConstant(widenConstant(label.value, widened), widened, label.file, label.line);
    if (r == 0) r = cm.emitBinary(7, current, widened, label.file, label.line);
    if (r == 0) r = cm.emitJumpIfTrue(displacement(here(), label.label), label.file, label.line);
    if (r != 0) return mapGeneratorResult(r);
    current = widened;
  }
  // The jump to "default" comes after all the comparisons, wherever in the body the label is
  // written.
  if (record.hasDefault) {
    const int r = cm.emitJump(displacement(here(), record.defaultLabel), record.defaultFile, record.defaultLine);
    if (r != 0) return mapGeneratorResult(r);
  } else {
    // With no match and no default, no label drops the switch value, so it is discarded here;
    // otherwise it would remain on the stack after the switch.
    const Site where = site();
    if (const int r = cm.emitDiscard(where.file, where.line); r != 0) return mapGeneratorResult(r);
  }
  return patchJumpTo(breakSlot, here());
}

int Parser::parseCaseOrDefault(bool& matched) {
  matched = false;
  const bool isCase = isKeyword("case");
  if (!isCase && !isKeyword("default")) return 0;
  matched = true;

  ParsedNumber constant;
  if (isCase) {
    if (const int r = nextToken(); r != 0) return r;
    bool found = false;
    if (const int r = parseConstant(found, constant); r != 0) return r;
    if (!found) return CE_ILLEGAL_CONSTANT;
  }
  if (switches_.empty()) return CE_CASE_OUTSIDE_SWITCH;
  // The innermost switch owns the label, even when the label stands inside a loop or an "if"
  // within that switch's body.
  SwitchRecord& record = switches_.back();
  if (!isCase && record.hasDefault) return CE_DEFAULT_ALREADY_DEFINED;

  // Code that falls into the label skips the discard; the dispatch code arrives at
  // the label and drops the switch value.
  std::uint32_t skip = 0;
  if (const int r = emitPlaceholderJump(skip); r != 0) return r;
  const std::uint32_t label = here();
  const Site where = site();
  if (const int r = mapGeneratorResult(codeManager().emitDiscard(where.file, where.line)); r != 0) return r;
  if (const int r = patchJumpTo(skip, here()); r != 0) return r;

  if (isCase) {
    // Keeps the label's own position, so that the comparison emitted later is attributed to the
    // case line and not to the end of the switch.
    record.cases.push_back(CaseLabel{constant, label, where.file, where.line});
  } else {
    record.defaultLabel = label;
    record.hasDefault = true;
    record.defaultFile = where.file;
    record.defaultLine = where.line;
  }
  // parseConstant leaves its last token current, just as "default" is still current on the other
  // path, so one read reaches the ':' in both cases.
  if (const int r = nextToken(); r != 0) return r;
  if (!isOperatorToken(":")) return CE_CASE_MISSING_COLON;
  return nextToken();
}

// ---- jumps out of loops, return ---------------------------------------------------------

int Parser::parseBreakOrContinue(bool& matched) {
  matched = false;
  const bool isContinue = isKeyword("continue");
  if (!isContinue && !isKeyword("break")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (!isSemicolon()) return CE_INVALID_IDENTIFIER;
  if (const int r = nextToken(); r != 0) return r;
  // A switch pushes a break target but no continue target, so inside a switch within a loop
  // "break" leaves the switch while "continue" goes on with the loop.
  const std::deque<std::uint32_t>& targets = isContinue ? continueTargets_ : breakTargets_;
  if (targets.empty()) return isContinue ? CE_ILLEGAL_CONTINUE : CE_ILLEGAL_BREAK;
  return emitJumpAt(targets.back());
}

int Parser::parseReturn(bool& matched) {
  matched = false;
  if (!isKeyword("return")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  const ParamDeclaration& head = currentFunctionHead_;
  // Only a plain void function returns without a value; a pointer to void still needs an
  // expression.
  if (head.type != kTypeVoid || head.pointerDepth > 0) {
    bool parsed = false;
    bool pending = false;
    TypeSpec d{kTypeInt32, head.kind, 0};
    if (const int r = parseParenthesized(parsed, pending, d); r != 0) return r;
    if (!parsed) return CE_INVALID_RETURN_EXPRESSION;
    // For a function returning a pointer, an operand still pending is not loaded here, since
    // loading would replace it by the value behind it.
    if (pending && head.pointerDepth == 0) {
      if (const int r = loadValue(d); r != 0) return r;
    }
    if (d.pointerDepth == 0) {
      if (const int r = convertValue(d.type, head.type); r != 0) return r;
    }
  }
  const Site where = site();
  if (const int r = mapGeneratorResult(codeManager().emitReturn(where.file, where.line)); r != 0) return r;
  return expectSemicolon();
}

// ---- calls, assignments, empty statements, handlers --------------------------------------

int Parser::parseCallStatement(bool& matched) {
  TypeSpec result{kTypeInt32, kKindScalar, 0};
  if (const int r = parseCall(matched, result, false); r != 0) return r;
  // The ';' is demanded only after a match; otherwise the token is left for the next parser in the
  // table.
  return matched ? expectSemicolon() : 0;
}

int Parser::parseAssignment(bool& matched) {
  matched = false;
  bool constant = false;
  // Checked before anything is parsed, so using a constant's name here gives its own error instead
  // of falling through as an unmatched statement.
  if (const int r = isConstantName(constant); r != 0) return r;
  if (constant) return CE_ILLEGAL_CONSTANT_USE;
  bool pending = false;
  TypeSpec d{kTypeVoid, kKindScalar, 0};
  if (const int r = parseAssignmentStatement(matched, pending, d); r != 0) return r;
  return matched ? expectSemicolon() : 0;
}

int Parser::parseEmptyStatement(bool& matched) { return acceptSemicolon(matched); }

int Parser::parseHandlerStatement(bool& matched) {
  matched = false;
  const bool push = isKeyword("PushEH") || isKeyword("pusheh");
  if (!push && !isKeyword("PopEH") && !isKeyword("popeh")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (!isOperatorToken("(")) return CE_NO_PARENS;
  if (const int r = nextToken(); r != 0) return r;
  const std::string handler = currentToken_.text;
  if (const int r = nextToken(); r != 0) return r;
  std::string function;
  // Only the push form takes a second argument; after this block both forms continue at the
  // closing parenthesis.
  if (push) {
    if (!isOperatorToken(",")) return CE_INVALID_COMMAND_ARGUMENT;
    if (const int r = nextToken(); r != 0) return r;
    function = currentToken_.text;
    if (const int r = nextToken(); r != 0) return r;
  }
  if (!isOperatorToken(")")) return CE_NO_END_PAREN;
  if (const int r = nextToken(); r != 0) return r;
  const Site where = site();
  if (push) {
    return mapGeneratorResult(codeManager().emitPushHandler(handler, function, caseCheck_, where.file, where.line));
  }
  return mapGeneratorResult(codeManager().emitPopHandler(handler, where.file, where.line));
}
