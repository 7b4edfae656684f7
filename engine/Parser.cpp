#include "Parser.h"

#include "CompileErrors.h"
#include "MessageManager.h"

Parser::Parser() = default;
Parser::~Parser() = default;

int Parser::run() { return 0; }
int Parser::parseStatement(bool& matched, bool& lastWasReturn) {
  matched = false;
  lastWasReturn = false;
  return 0;
}
int Parser::dispatchStatement(bool& matched) {
  matched = false;
  return 0;
}
int Parser::finishAndRun() { return 0; }
int Parser::runPendingCode() { return 0; }
void Parser::compileErrorText(int code, std::string& text) { text = compileErrorMessage(code, takeDetailText(detail_)); }
void Parser::reportCompileError(int) {}
void Parser::reportRunError(int) {}
bool Parser::splitRunWords(const std::string&, std::vector<std::string>& words) {
  words.clear();
  return false;
}
