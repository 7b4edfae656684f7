#include "ParseMathExpressions.h"

ParseMathExpressions::ParseMathExpressions() = default;
ParseMathExpressions::~ParseMathExpressions() = default;

int ParseMathExpressions::parseExpression(bool& parsed, bool& pending, TypeSpec&) { parsed = pending = false; return 0; }
int ParseMathExpressions::parseParenthesized(bool& parsed, bool& pending, TypeSpec&) { parsed = pending = false; return 0; }
int ParseMathExpressions::parseAssignmentStatement(bool& parsed, bool& pending, TypeSpec&) { parsed = pending = false; return 0; }
int ParseMathExpressions::parseCall(bool& matched, TypeSpec&, bool) { matched = false; return 0; }
int ParseMathExpressions::parseTypeSpec(bool& matched, ParamDeclaration&) { matched = false; return 0; }
int ParseMathExpressions::parseConstant(bool& matched, ParsedNumber&) { matched = false; return 21; }
int ParseMathExpressions::checkNameFree(bool& taken) { taken = false; return 0; }
int ParseMathExpressions::loadValue(const TypeSpec&) { return 0; }
int ParseMathExpressions::convertValue(ScriptTypeCode, ScriptTypeCode) { return 0; }
int ParseMathExpressions::isConstantName(bool& found) { found = false; return 0; }
int ParseMathExpressions::parseArgument(bool& parsed, std::uint32_t& cells, const TypeSpec&, const std::string&) { parsed = false; cells = 0; return 0; }
int ParseMathExpressions::replaceEscapes(const std::string& text, std::string& out) { out = text; return 0; }
