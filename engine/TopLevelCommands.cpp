// Commands that act on the compiler and the session: run, include and compile of
// script files, use, path and fullpath, casecheck, the "#" directives, breakpoint,
// test-routine lists, and the help and "?" forms.

#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/CompileErrors.h"
#include "engine/InputEngine.h"
#include "config/FileFinder.h"
#include "engine/MessageManager.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInManager.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Splits the text of a run command at blanks into words, the script's name first. A word that
// opens with a quote runs to its closing quote, so a.qx "two words" "" 5 gives four words, the
// third one empty. A quote inside a bare word, as in ab"c, or text right behind a closing quote,
// as in "ab"c, is refused. After false, words may still hold what was read before the fault, so
// callers must not use it.
bool Parser::splitRunWords(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char c = text[i];
        // Inside quotes a backslash must be followed by a quote or another backslash: "C:\\tmp"
        // gives C:\tmp, while "C:\tmp" is refused. Outside quotes it is an ordinary character.
        if (c == '\\') {
          if (i + 1 >= n || (text[i + 1] != '"' && text[i + 1] != '\\')) return false;
          word += text[i + 1];
          i += 2;
          continue;
        }
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        word += c;
        ++i;
      }
      if (!closed) return false;
      if (i < n && !isBlank(text[i])) return false;
      // An empty quoted word is a word: the console quotes every parameter, and an
      // empty one must not vanish and move the later ones down.
      words.push_back(std::move(word));
      continue;
    }
    while (i < n && !isBlank(text[i])) {
      if (text[i] == '"') return false;
      word += text[i];
      ++i;
    }
    words.push_back(std::move(word));
  }
  return true;
}

// Passes the current caseCheck_ setting on, so the answer can change after a casecheck command.
// findCommand signals a hit by 0.
bool Parser::hasCommand(const std::string& name) {
  PlugInManager* plugIns = codeManager().plugInManager();
  if (plugIns == nullptr) return false;
  CommandDescriptor command;
  PlugInLoader& every = *plugIns;  // every plug-in, interface plug-ins included
  return every.findCommand(name, command, caseCheck_) == 0;
}

// Plug-in folders come before the three script folders. openScriptFile searches with this list and
// fullpath prints it, so a change here shows in both.
std::vector<std::string> Parser::extraFolders() {
  std::vector<std::string> folders;
  codeManager().plugInPaths(folders);
  for (const char* folder : {"samples", "regression", "triage"}) folders.emplace_back(folder);
  return folders;
}

// Opens the script named by the current string token, then steps to the next token. With onceOnly,
// as for compile and #include, a name already recorded is skipped without an error; run passes
// false and so neither consults nor extends the record. The record holds the name as written in
// the script, not the path where the file was found.
int Parser::openScriptFile(bool onceOnly) {
  if (currentToken_.kind != TOKEN_STRING) return CE_INVALID_IDENTIFIER;
  const std::string name = currentToken_.text;
  if (onceOnly && includeOnce_.contains(name)) return nextToken();

  if (const int opened = scanner_.openInclude(name, extraFolders()); opened != 0) {
    // The start-up script is optional the first time it is looked for.
    if (name == "startup.qx" && firstStartup_) {
      firstStartup_ = false;
      return nextToken();
    }
    // Why the file could not be opened, when that is more than "not found".
    if (const InputEngine* input = context_->inputEngine(); input != nullptr && !input->openError().empty()) {
      std::string_view reason = input->openError();
      if (reason.back() == '\n') reason.remove_suffix(1);
      detail_ << reason;
    }
    return mapScannerCode(opened);
  }
  if (debugFlag()) {
    std::string file;
    std::int32_t line = 0;
    scanner_.position(file, line);
    if (MessageManager* m = messages()) m->debugText(file);
  }
  // Recorded only after a successful open, so an include that failed can be tried again.
  if (onceOnly) includeOnce_.insert(name);
  return nextToken();
}

// ---- the top-level command parser -------------------------------------------------------

int Parser::parseTopLevelCommand(bool& matched) {
  using Command = int (Parser::*)(bool&);
  // Tried in turn under one protocol: a parser that does not recognise the current token returns 0
  // with matched false and leaves the token in place for the next one, while an error ends the
  // search. parsePath differs: it does its work and still leaves matched false, with the ';'
  // current, which none of the later parsers takes.
  static constexpr Command kCommands[] = {
      &Parser::parseRun,     &Parser::parsePath,      &Parser::parseCaseCheck, &Parser::parseUse,
      &Parser::parseCompile, &Parser::parseDirective, &Parser::parseBreakpoint,
  };
  matched = false;
  for (const Command command : kCommands) {
    if (const int result = (this->*command)(matched); result != 0) return result;
    if (matched) return 0;
  }
  return 0;
}

int Parser::parseRun(bool& matched) {
  matched = false;
  if (currentToken_.kind != TOKEN_RUN) return 0;
  matched = true;
  // finishAndRun must leave currentToken_ untouched, because its text is split only afterwards.
  if (const int r = finishAndRun(); r != 0) return r;

  std::vector<std::string> words;
  if (!splitRunWords(currentToken_.text, words) || words.empty()) return CE_FATAL;
  if (const int r = mapGeneratorResult(codeManager().setArgumentList(words)); r != 0) return r;
  // The ';' is checked before the file is opened, while the scanner still reads the text that
  // holds the command.
  if (const int r = nextToken(); r != 0) return r;
  if (!isSemicolon()) return CE_NO_SEMICOLON;
  // openScriptFile takes the name from the current token, so the first word is put there as a
  // string token.
  currentToken_ = Token{words.front(), TOKEN_STRING};
  return openScriptFile(false);
}

// "path" and "fullpath" show the search path; their ';' is left to the empty
// statement, so they do not count as statements themselves.
int Parser::parsePath(bool& matched) {
  matched = false;
  const bool full = isKeyword("fullpath");
  if (!full && !isKeyword("path")) return 0;
  if (const int r = nextToken(); r != 0) return r;
  if (!isSemicolon()) return CE_NO_SEMICOLON;
  const std::vector<std::string> folders = full ? extraFolders() : std::vector<std::string>{};
  const FileFinder finder;
  std::string text;
  finder.buildSearchPath(text, folders);
  globalMessage(text);
  return 0;
}

int Parser::parseCaseCheck(bool& matched) {
  matched = false;
  if (!isKeyword("casecheck")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (currentToken_.text == "1") {
    setCaseCheck(true);
  } else if (currentToken_.text == "0") {
    setCaseCheck(false);
  } else {
    return CE_INVALID_PREPROCESSOR_COMMAND;
  }
  if (const int r = nextToken(); r != 0) return r;
  return expectSemicolon();
}

int Parser::parseUse(bool& matched) {
  matched = false;
  if (!isKeyword("use")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (isKeyword("interface")) {
    if (const int r = nextToken(); r != 0) return r;
  }
  const std::string name = currentToken_.text;
  const Site where = site();
  if (const int r = mapGeneratorResult(codeManager().emitUseAtRunTime(name, where.file, where.line)); r != 0)
    return r;
  if (const int r = nextToken(); r != 0) return r;
  return expectSemicolon();
}

int Parser::parseCompile(bool& matched) {
  matched = false;
  if (!isKeyword("compile")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  // Set before the file is opened, and not undone here when the open fails. No ';' is demanded
  // after the name; the token behind it is left to the caller.
  codeManager().setRunAfterCompile(0);
  return openScriptFile(true);
}

int Parser::parseDirective(bool& matched) {
  matched = false;
  if (!isOperatorToken("#")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;

  if (isKeyword("clearall")) {
    // Clearing deletes every function, the one whose body is being compiled too.
    if (inFunctionBody_) return CE_INVALID_PREPROCESSOR_COMMAND;
    if (MessageManager* m = messages()) m->clearInfoList(3);
    if (const int r = nextToken(); r != 0) return r;
    // Nothing below happens without the ';': macros, functions and the include record survive an
    // incomplete command.
    if (const int r = expectSemicolon(); r != 0) return r;
    scanner_.clearMacros();
    // The result is held back until the include record is emptied too, which happens even if
    // clearAll fails. With the record left in place, later includes of the same files would be
    // skipped though their functions are gone.
    const int cleared = mapGeneratorResult(codeManager().clearAll());
    includeOnce_.clear();
    return cleared;
  }
  if (isKeyword("include")) {
    if (const int r = nextToken(); r != 0) return r;
    return openScriptFile(true);
  }
  if (isKeyword("define")) {
    if (const int r = nextToken(); r != 0) return r;
    if (currentToken_.kind != TOKEN_IDENTIFIER) return CE_INVALID_MACRO_IDENTIFIER;
    const std::string name = currentToken_.text;
    // The body is the rest of the line from the cursor on, any ';' included, and is empty when
    // nothing follows the name. It has to be copied before discardLine, since line only refers to
    // the scanner's own text.
    const std::string& line = scanner_.line();
    const std::string body = scanner_.cursor() < line.size() ? line.substr(scanner_.cursor()) : std::string{};
    scanner_.discardLine();
    // A macro name is checked as a top-level name, also inside a function body.
    const bool inside = inFunctionBody_;
    inFunctionBody_ = false;
    bool taken = false;
    const int clash = checkNameFree(taken);
    // Put back before the result is tested, so that an error return does not leave the parser
    // believing it is at the top level.
    inFunctionBody_ = inside;
    if (clash != 0) return clash;
    if (scanner_.addMacro(name, body) != 0) return CE_DUPLICATE_MACRO;
    return nextToken();
  }
  return CE_INVALID_PREPROCESSOR_COMMAND;
}

int Parser::parseBreakpoint(bool& matched) {
  matched = false;
  if (!isKeyword("breakpoint")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  const Site where = site();
  return mapGeneratorResult(codeManager().emitBreakpoint(where.file, where.line));
}

// ---- test routines ----------------------------------------------------------------------

int Parser::parseTestRoutines(bool& matched) {
  // Reads a braced list of entries such as TestRoutines { { Seek, S, doSeek }, { Read, R, doRead }
  // }: a routine name, a one-character code and a function name. Each entry is registered as soon
  // as its function name has been read, and nothing here withdraws the earlier ones when a later
  // entry has a syntax error.
  matched = false;
  if (!isKeyword("TestRoutines") && !isKeyword("testroutines")) return 0;
  matched = true;
  if (const int r = nextToken(); r != 0) return r;
  if (!isOpenBrace()) return CE_MISSING_OPEN_BRACE;
  if (const int r = nextToken(); r != 0) return r;

  // An empty list passes, and so does a comma after the last entry: in both cases the loop ends at
  // the outer closing brace.
  while (isOpenBrace()) {
    if (const int r = nextToken(); r != 0) return r;
    const std::string routine = currentToken_.text;
    if (const int r = nextToken(); r != 0) return r;
    if (currentToken_.text != ",") return CE_INVALID_COMMAND_ARGUMENT;
    if (const int r = nextToken(); r != 0) return r;
    if (currentToken_.text.size() != 1) return CE_EXPECTING_SINGLE_CHARACTER;
    const char code = currentToken_.text.front();
    if (const int r = nextToken(); r != 0) return r;
    if (currentToken_.text != ",") return CE_INVALID_COMMAND_ARGUMENT;
    if (const int r = nextToken(); r != 0) return r;
    const std::string function = currentToken_.text;
    if (const int r = nextToken(); r != 0) return r;
    if (const int r = mapGeneratorResult(codeManager().registerTestRoutine(routine, code, function)); r != 0)
      return r;
    if (!isCloseBrace()) return CE_INVALID_END_BRACE;
    if (const int r = nextToken(); r != 0) return r;
    if (currentToken_.text != ",") break;
    if (const int r = nextToken(); r != 0) return r;
  }
  if (!isCloseBrace()) return CE_INVALID_END_BRACE;
  return nextToken();
}

// ---- help -------------------------------------------------------------------------------

int Parser::parseHelp(bool& matched) {
  // This parser does not set matched to true, even when it shows help. The forms "help;" and "help
  // name;" end in CE_HELP_USAGE after their text was requested, and once the word help is seen
  // only a form with a kind, such as "help disk vars", can return 0.
  matched = false;
  if (!isKeyword("help")) return 0;
  if (const int r = nextToken(); r != 0) return r;
  ByteCodeManager& cm = codeManager();
  if (isSemicolon()) {
    cm.plugInHelp("", false, false, false, false, false);
    return CE_HELP_USAGE;
  }
  const std::string name = currentToken_.text;
  if (const int r = nextToken(); r != 0) return r;
  if (isSemicolon()) {
    if (name == "all") {
      cm.listPlugIns();
    } else {
      cm.plugInHelp(name, false, false, false, false, false);
    }
    return CE_HELP_USAGE;
  }

  struct Kind {
    const char* word;
    bool commands, variables, constants, handlers;
  };
  // The columns are commands, variables, constants, handlers. The word cmds switches the handlers
  // on as well, so "help disk cmds" calls plugInHelp with true, true, false, false, true after the
  // name.
  static constexpr Kind kKinds[] = {
      {"all", true, true, true, true},   {"cmds", true, false, false, true}, {"vars", false, true, false, false},
      {"const", false, false, true, false}, {"eh", false, false, false, true},
  };
  for (const Kind& kind : kKinds) {
    if (!isKeyword(kind.word)) continue;
    const std::string plugIn = name == "all" ? std::string{} : name;
    const bool found = cm.plugInHelp(plugIn, true, kind.commands, kind.variables, kind.constants, kind.handlers);
    if (const int r = nextToken(); r != 0) return r;
    return found ? 0 : CE_HELP_USAGE;
  }
  return CE_HELP_USAGE;
}

int Parser::parseQuestion(bool& matched) {
  // Looks the name up in a fixed order and stops at the first hit: the word user, a plug-in, a
  // plug-in command, a user function. A function that shares its name with a plug-in is therefore
  // not shown. Unlike in parseHelp, a hit also takes the ';' and counts as a matched statement.
  matched = false;
  if (!isOperatorToken("?")) return 0;
  if (const int r = nextToken(); r != 0) return r;
  ByteCodeManager& cm = codeManager();

  if (isSemicolon()) {
    cm.plugInHelp("", false, false, false, false, false);
    matched = true;
    return expectSemicolon();
  }
  const std::string name = currentToken_.text;
  if (name == "user") {
    std::string text = "User Defined Functions:\n\t";
    for (const auto& function : cm.functionList()) {
      text += function->head.name;
      text += "\n\t";
    }
    sessionMessage(text);
    matched = true;
  } else if (cm.plugInHelp(name, false, false, false, false, false)) {
    matched = true;
  } else if (hasCommand(name)) {
    cm.showHelpTopic(name);
    matched = true;
  } else {
    bool found = false;
    int whichList = 0;
    FunctionRecord* function = nullptr;
    cm.findFunction(name, found, whichList, function);
    if (found && function != nullptr) {
      sessionMessage("\n" + ByteCodeManager::functionPrototype(*function));
      matched = true;
    }
  }
  if (!matched) {
    // Nothing of that name: the listing, and the name starts the next statement.
    sessionMessage(name + " not found in help search.\n");
    cm.listPlugIns();
    return 0;
  }
  if (const int r = nextToken(); r != 0) return r;
  return expectSemicolon();
}
