#include "engine/BaseParser.h"

#include <utility>

#include "engine/CompileErrors.h"

BaseParser::BaseParser() : codeManager_(std::make_unique<ByteCodeManager>()) {}

BaseParser::~BaseParser() = default;

int BaseParser::mapScannerCode(int code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 31;  // "Too many decimals parsed"
    case 2:
      return 38;  // "Invalid double value"
    case 3:
      return 35;  // "Invalid hex value"
    case 4:
      return 13;  // "Invalid character token"
    case 5:
      return 33;  // "No bounded comment end found"
    case 6:
      return 34;  // "Invalid quoted string"
    case 7:
      return 136;  // "Duplicate macro name already exists"
    case 8:
      return 97;  // "Error opening script"
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
      return 98;  // "Unexpected file error"
    default:
      return 92;  // "Fatal"
  }
}

int BaseParser::mapGeneratorResult(int result) { return codeManagerResultToCompileError(result); }

int BaseParser::mapValueCode(int code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 35;  // "Invalid hex value"
    case 2:
      return 36;  // "Invalid integer value"
    case 3:
      return 38;  // "Invalid double value"
    case 4:
      return 37;  // "Invalid boolean value"
    default:
      return 92;  // "Fatal"
  }
}

int BaseParser::nextToken() {
  previousToken_ = std::move(currentToken_);
  currentToken_ = Token{};
  const int code = scanner_.nextToken(currentToken_);
  // The scanner's own limits have no compile error of their own; say which one hit.
  if (code == SCANNER_MACRO_LIMIT) detail_ << "(macro expansion limit reached)";
  else if (code == SCANNER_RUN_TOO_LONG) detail_ << "(run statement too long)";
  return mapScannerCode(code);
}

int BaseParser::acceptSemicolon(bool& matched) {
  if (!isSemicolon()) {
    matched = false;
    return 0;
  }
  const int result = nextToken();
  matched = true;
  return result;
}

int BaseParser::expectSemicolon() {
  bool matched = false;
  const int result = acceptSemicolon(matched);
  if (result != 0) return result;
  return matched ? 0 : 57;  // "No semicolon found"
}

int BaseParser::hexValue(ParsedNumber& value) const {
  return ParseHexNumber(currentToken_.text, value) == 0 ? 0 : 35;
}

int BaseParser::decimalValue(ParsedNumber& value) const {
  return ParseDecimalNumber(currentToken_.text, value) == 0 ? 0 : 36;
}
