// Token access for the compiler's parsers: the scanner, the current and the previous
// token, and the small token tests and conversions every parser level shares. The
// expression and statement parsers derive from it.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "engine/ByteCodeManager.h"
#include "engine/NumberParsing.h"
#include "engine/Scanner.h"

class BaseParser {
 public:
  BaseParser();
  virtual ~BaseParser();

  BaseParser(const BaseParser&) = delete;
  BaseParser& operator=(const BaseParser&) = delete;

  // The current token becomes the previous one and the scanner reads the next;
  // returns a compile error code.
  int nextToken();
  // When the current token's text begins with ';', reads the next token and sets
  // matched; otherwise clears it and returns 0.
  int acceptSemicolon(bool& matched);
  // acceptSemicolon; 57 when no ';' was there.
  int expectSemicolon();

  // Tests of the first character of the current token's text, whatever its kind.
  bool isOpenBracket() const { return firstCharIs('['); }
  bool isCloseBracket() const { return firstCharIs(']'); }
  bool isOpenBrace() const { return firstCharIs('{'); }
  bool isCloseBrace() const { return firstCharIs('}'); }
  bool isSemicolon() const { return firstCharIs(';'); }

  // The current token's text as a number: up to 8 hexadecimal digits are uint32 and
  // up to 16 uint64 (else 35); decimal text takes the narrowest of int32, uint32,
  // int64 and uint64 that holds it (else 36). 0 on success.
  int hexValue(ParsedNumber& value) const;
  int decimalValue(ParsedNumber& value) const;

  // Compile error codes of the scanner's codes and of the number readers' codes.
  static int mapScannerCode(int code);
  static int mapValueCode(int code);
  // Compile error code of a code-manager result.
  static int mapGeneratorResult(int result);

  // The session's code manager, owned by the parser.
  ByteCodeManager& codeManager() { return *codeManager_; }
  const ByteCodeManager& codeManager() const { return *codeManager_; }
  // Names are compared exactly while set (the default); the "casecheck" command
  // changes it together with the scanner's flag.
  bool caseCheck() const { return caseCheck_; }
  void setCaseCheck(bool caseCheck) {
    caseCheck_ = caseCheck;
    scanner_.setCaseCheck(caseCheck);
  }

  const Token& currentToken() const { return currentToken_; }
  const Token& previousToken() const { return previousToken_; }
  Scanner& scanner() { return scanner_; }

  // Context for the next compile error message; the message takes it and empties it.
  std::ostringstream& detail() { return detail_; }

 protected:
  bool firstCharIs(char c) const { return !currentToken_.text.empty() && currentToken_.text.front() == c; }

  Scanner scanner_;
  std::unique_ptr<ByteCodeManager> codeManager_;
  bool caseCheck_ = true;
  Token currentToken_;
  Token previousToken_;
  std::ostringstream detail_;
};
