// The statement level of a session's compiler and its compile loop. Each call of
// run() reads statements, hands their code to the code manager, and on "execute"
// links and runs what was compiled since the last run. Declarations, functions and
// structures live in ParseDeclarations.cpp; the top-level commands, directives and
// help in TopLevelCommands.cpp.
//
// Threads: everything runs on the session's worker thread except the abort and
// debug flags, which the GUI and abort threads set through the engine context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/NumberParsing.h"
#include "engine/ParamDeclaration.h"
#include "engine/ParseMathExpressions.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

class MessageManager;

class Parser : public ParseMathExpressions {
 public:
  // Takes the calling thread's engine context (its message manager and input engine).
  Parser();
  ~Parser() override;

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // One pass of the compile loop: statements until "execute" (link and run),
  // "terminate" or a compile error. Returns 1 when the session is to end (the word
  // "terminate", or a plug-in command that ended the session), else 0 or the error.
  int run();

  // The statement list: statements while one matches. `matched` tells whether any
  // did; `lastWasReturn` whether the last one was a return statement.
  int parseStatement(bool& matched, bool& lastWasReturn);
  // One statement of any kind except "return".
  int dispatchStatement(bool& matched);
  // Links and runs the pending code and reports a failed run.
  int finishAndRun();
  // The code manager's link-and-run, its result mapped to a compile error code.
  int runPendingCode();

  // The code's fixed text, one blank, then the detail text (which is emptied).
  void compileErrorText(int code, std::string& text);
  // The compile error report (first message, and for most codes a second one with
  // the error token and statement) to the global messages.
  void reportCompileError(int code);
  // The report of a failed run to the global messages.
  void reportRunError(int code);

  // ---- flags shared with other threads ---------------------------------------------
  // The abort flag stops a compile at its next statement boundary with "Compile
  // aborted by user", and keeps compiled code from starting to run (the virtual
  // machine also looks at it as a run starts). A request that arrives while the
  // parser waits for a new command, or while nothing runs after a run has ended, has
  // nothing left to stop: it is dropped when the next command begins or when the run
  // returns.
  bool abortFlag() const { return abort_.load(std::memory_order_acquire); }
  void setAbortFlag(bool value) { abort_.store(value, std::memory_order_release); }
  void clearAbort() { setAbortFlag(false); }
  // While set, every script file the parser opens is announced to the message manager.
  bool debugFlag() const { return debug_.load(std::memory_order_acquire); }
  void setDebug(bool value) { debug_.store(value, std::memory_order_release); }

  // ---- state visible to the session and to tests -----------------------------------
  bool firstStartup() const { return firstStartup_; }
  const std::set<std::string>& includeOnceSet() const { return includeOnce_; }
  const std::string& statementText() const { return statementText_; }
  std::size_t breakDepth() const { return breakTargets_.size(); }
  std::size_t continueDepth() const { return continueTargets_.size(); }
  std::size_t switchDepth() const { return switches_.size(); }

  // Statements nest at most this deep (an "else if" chain counts as one level);
  // deeper nesting is compile error 92 naming the limit.
  static constexpr std::uint32_t kMaxStatementNesting = 1024;

 protected:
  // One case label of a switch: its constant, the label's code offset and the
  // source position the label stood at.
  struct CaseLabel {
    ParsedNumber value;
    std::uint32_t label = 0;
    std::string file;
    std::int32_t line = 0;
  };
  struct SwitchRecord {
    std::vector<CaseLabel> cases;
    std::uint32_t defaultLabel = 0;
    bool hasDefault = false;
    std::string defaultFile;
    std::int32_t defaultLine = 0;
  };

  // What a declaration parse found.
  struct DeclarationResult {
    bool variable = false;
    bool function = false;
    bool redef = false;
  };

  // ---- statements (Parser.cpp) -----------------------------------------------------
  int parseBlock(bool& matched);
  // A loop body: a block, or one statement; nothing matched is no error.
  int parseLoopBody();
  // A branch of "if"/"else" or the body of "switch"/"for": a block or one statement.
  // `allowReturn` lets a return statement stand there; nothing matched is 3.
  int parseBranch(bool allowReturn, bool& wasStatement);
  // The condition of "while", "do", "if" (parenthesised) and "for" (bare).
  int parseCondition(bool parenthesised);
  int parseWhile(bool& matched);
  int parseDo(bool& matched);
  int parseFor(bool& matched);
  int parseIf(bool& matched);
  int parseSwitch(bool& matched);
  int parseCaseOrDefault(bool& matched);
  int parseBreakOrContinue(bool& matched);
  int parseReturn(bool& matched);
  int parseCallStatement(bool& matched);
  int parseAssignment(bool& matched);
  int parseEmptyStatement(bool& matched);
  int parseHandlerStatement(bool& matched);

  // ---- declarations (ParseDeclarations.cpp) ----------------------------------------
  int parseStructStatement(bool& matched);
  int parseDeclarationStatement(bool& matched);
  // One declaration: the record, the parameters of a function, and what was found.
  int parseDeclaration(DeclarationResult& found, ParamDeclaration& declaration,
                       std::vector<ParamDeclaration>& parameters);
  int parseParameterList(std::vector<ParamDeclaration>& parameters);
  int parseDimensions(ParamDeclaration& declaration);
  int completeVariable(const ParamDeclaration& declaration);
  int completeFunction(ParamDeclaration& declaration, std::vector<ParamDeclaration>& parameters, bool redef);
  // The text the initialiser list element at the current token adds.
  int initialiserElementText(std::string& text);
  // The name check of a declaration at the top level (or, inside a function body,
  // of its own variables) for `name`.
  int checkDeclaredName(const std::string& name);
  // A function body cut off by an error: its partial code and symbols are dropped,
  // so it is left without a body and no later call can run into it.
  void abandonFunctionBody();

  // ---- top-level commands (TopLevelCommands.cpp) -----------------------------------
  int parseTopLevelCommand(bool& matched);
  int parseRun(bool& matched);
  int parsePath(bool& matched);
  int parseCaseCheck(bool& matched);
  int parseUse(bool& matched);
  int parseCompile(bool& matched);
  int parseDirective(bool& matched);
  int parseBreakpoint(bool& matched);
  int parseTestRoutines(bool& matched);
  int parseHelp(bool& matched);
  int parseQuestion(bool& matched);
  // Opens the script named by the current token (a string literal).
  int openScriptFile(bool onceOnly);
  // The folders searched besides the search path: the plug-ins' path names with
  // their prefixes, then "samples", "regression" and "triage".
  std::vector<std::string> extraFolders();
  // Whether any plug-in, interface plug-ins included, has a command of that name.
  bool hasCommand(const std::string& name);

 public:
  // The words of a run statement's text: white space separates them, a double-quoted
  // word may hold blanks and the escapes \" and \\. False when the text cannot be
  // split; an empty quoted word is kept.
  static bool splitRunWords(const std::string& text, std::vector<std::string>& words);

 protected:
  // ---- helpers ---------------------------------------------------------------------
  MessageManager* messages() const;
  void globalMessage(const std::string& text) const;
  void sessionMessage(const std::string& text) const;
  bool isKeyword(const char* keyword) const { return currentToken_.text == keyword; }
  bool isOperatorToken(std::string_view text) const {
    return currentToken_.kind == TOKEN_OPERATOR && currentToken_.text == text;
  }
  int emitJumpAt(std::uint32_t target);
  int emitJumpIfTrueAt(std::uint32_t target);
  int emitJumpIfFalseAt(std::uint32_t target);
  int emitPlaceholderJump(std::uint32_t& at);
  int emitPlaceholderJumpIfFalse(std::uint32_t& at);
  int patchJumpTo(std::uint32_t at, std::uint32_t target);
  int patchJumpIfFalseTo(std::uint32_t at, std::uint32_t target);
  std::uint32_t here() const;
  void clearControlStacks();
  // Whether the next read will have to wait for a new command.
  bool inputIsIdle();

  RefCountPtr<Threadleton> context_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> debug_{false};

  std::string statementText_;
  std::int32_t statementKind_ = TOKEN_NONE;
  std::deque<std::uint32_t> breakTargets_;
  std::deque<std::uint32_t> continueTargets_;
  std::deque<SwitchRecord> switches_;
  // Statements open inside each other (loop bodies, branches, blocks, function
  // bodies) while they compile.
  std::uint32_t statementNesting_ = 0;
  std::set<std::string> includeOnce_;
  bool firstStartup_ = true;

  // The function whose body is being compiled; void at the top level.
  ParamDeclaration currentFunctionHead_;
};
