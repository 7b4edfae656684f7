#include "engine/Scanner.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/InputEngine.h"
#include "engine/NumberParsing.h"

static_assert(std::size(Scanner::kOperators) == 48);

namespace {

// kOperators grouped by first character, each group in the table's order: indices
// into kOperators. (Ordered by a stable sort on the first character.)
constexpr std::array<std::uint8_t, std::size(Scanner::kOperators)> kOperatorOrder = [] {
  std::array<std::uint8_t, std::size(Scanner::kOperators)> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < order.size(); ++i)  // insertion sort: stable
    for (std::size_t j = i; j > 0 && Scanner::kOperators[order[j - 1]].front() > Scanner::kOperators[order[j]].front();
         --j) {
      const std::uint8_t swapped = order[j];
      order[j] = order[j - 1];
      order[j - 1] = swapped;
    }
  return order;
}();

// For each first character: 1 + the position of its group in kOperatorOrder, 0 when
// no operator starts with it.
constexpr std::array<std::uint8_t, 256> kOperatorStarts = [] {
  std::array<std::uint8_t, 256> starts{};
  for (std::size_t i = kOperatorOrder.size(); i-- > 0;)
    starts[static_cast<unsigned char>(Scanner::kOperators[kOperatorOrder[i]].front())] =
        static_cast<std::uint8_t>(i + 1);
  return starts;
}();

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || isDigit(c); }
bool isNumberChar(char c) { return isDigit(c) || c == '.'; }

void lowerCase(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

Scanner::Scanner() : context_() { inputEngine_ = context_ ? context_->inputEngine() : nullptr; }

Scanner::~Scanner() = default;

int Scanner::mapInputResult(int inputResult) {
  switch (inputResult) {
    case 0:
      return SCANNER_OK;
    case 1:
      return SCANNER_OPEN_FAILED;
    case 2:
      return SCANNER_NO_FILE;
    case 3:
      return SCANNER_INPUT_RESULT_3;
    case 4:
    case 5:
      return SCANNER_READ_FAILED;
    default:
      return SCANNER_OTHER_INPUT;
  }
}

// ---------------------------------------------------------------------------------
// Lines

int Scanner::readInput(std::string& into) {
  int result;
  if (!pendingLines_.empty()) {
    into = std::move(pendingLines_.front().text);
    result = pendingLines_.front().result;
    pendingLines_.pop_front();
  } else if (inputEngine_ != nullptr) {
    result = inputEngine_->getLine(into);
  } else {
    into.clear();
    result = 2;  // no input engine: nothing is open
  }
  if (peeking_) peekedLines_.push_back({result, into});
  return result;
}

int Scanner::loadLine() {
  line_.clear();
  const int result = failedRead_ != 0 ? failedRead_ : readInput(line_);
  if (result == 4 || result == 5) failedRead_ = result;
  tokenText_.clear();
  cursor_ = 0;
  expansionTails_.clear();
  return result;
}

void Scanner::clearLine() {
  line_.clear();
  cursor_ = 0;
  expansionTails_.clear();
}

void Scanner::discardLine() {
  clearLine();
  failedRead_ = 0;
  // Lines a look-ahead read past belong to the abandoned input as well.
  pendingLines_.clear();
}

void Scanner::insertText(const std::string& text) {
  // Bodies whose text is all read are done; the rest contain the cursor and grow.
  while (!expansionTails_.empty() && line_.size() - expansionTails_.back() <= cursor_) expansionTails_.pop_back();
  line_.insert(cursor_, text);
}

// ---------------------------------------------------------------------------------
// Blanks and comments

int Scanner::skipBlanksAndComments() {
  for (;;) {
    while (cursor_ < line_.size() && isBlank(line_[cursor_])) ++cursor_;
    if (cursor_ >= line_.size() || line_.size() - cursor_ < 2 || line_[cursor_] != '/') return 0;
    if (line_[cursor_ + 1] == '*') {
      cursor_ += 2;
      if (const int result = findCommentEnd(); result != 0) return result;
    } else if (line_[cursor_ + 1] == '/') {
      clearLine();
    } else {
      return 0;
    }
  }
}

bool Scanner::skipInsideComment(std::uint64_t& depth) {
  for (;;) {
    bool again = false;
    while (cursor_ < line_.size() && isBlank(line_[cursor_])) {
      ++cursor_;
      again = true;
    }
    if (startsWith("/*")) {
      cursor_ += 2;
      ++depth;
      return true;
    }
    if (startsWith("//")) {
      clearLine();
      again = true;
    }
    if (!again) return false;
  }
}

// A line fetched while the end of a comment is searched is first skipped like any
// line, so a "/*" at its start opens a comment of its own that must be closed first.
// The nesting is counted instead of recursing, so that no input can exhaust the stack.
int Scanner::findCommentEnd() {
  std::uint64_t depth = 1;
  std::uint32_t linesRead = 0;
  for (;;) {
    while (line_.size() - cursor_ < 2) {
      if (++linesRead > kMaxCommentLines) {
        clearLine();
        return kCommentLimit;
      }
      const int result = loadLine();
      if (result != 0 && result != 6) return SCANNER_OPEN_COMMENT;
      skipInsideComment(depth);
    }
    if (line_[cursor_] == '*' && line_[cursor_ + 1] == '/') {
      cursor_ += 2;
      if (--depth == 0) return 0;
      // The line that opened the nested comment goes on being skipped.
      skipInsideComment(depth);
      continue;
    }
    ++cursor_;
  }
}

// ---------------------------------------------------------------------------------
// Reading

int Scanner::fetch() {
  tokenKind_ = TOKEN_NONE;
  tokenText_.clear();
  int result = skipBlanksAndComments();
  if (result == kCommentLimit) result = SCANNER_OPEN_COMMENT;
  while (result == 0 && cursor_ >= line_.size()) {
    const int input = loadLine();
    const int skip = skipBlanksAndComments();
    switch (input) {
      case 6:
        result = skip == kCommentLimit ? SCANNER_OPEN_COMMENT : skip;
        break;
      case 0:
        // The comment search gave up: end the fetch rather than start another.
        result = skip == kCommentLimit ? SCANNER_OPEN_COMMENT : 0;
        break;
      default:
        result = mapInputResult(input);
        break;
    }
  }
  return result;
}

int Scanner::nextToken(Token& token) {
  fetch();  // an error met here is not reported; the readers fetch again
  return readToken(token);
}

int Scanner::peekToken(Token& token) {
  fetch();
  const std::string savedLine = line_;
  const std::size_t savedCursor = cursor_;
  const std::vector<std::size_t> savedTails = expansionTails_;
  peekedLines_.clear();
  peeking_ = true;
  const int result = readToken(token);
  peeking_ = false;
  line_ = savedLine;
  cursor_ = savedCursor;
  expansionTails_ = savedTails;
  // Lines the readers fetched come again, in order, before any older pending ones.
  pendingLines_.insert(pendingLines_.begin(), std::make_move_iterator(peekedLines_.begin()),
                       std::make_move_iterator(peekedLines_.end()));
  peekedLines_.clear();
  return result;
}

int Scanner::readToken(Token& token) {
  for (;;) {
    const int result = runReaders();
    if (result != 0) {
      token.text = tokenText_;
      token.kind = tokenKind_;
      return result;
    }
    // The lookup uses the text of every token, before any lower-casing.
    const auto macro = macros_.empty() ? macros_.end() : macros_.find(tokenText_);
    if (macro != macros_.end()) {
      const int expanded = expandMacro(macro->second);
      if (expanded != 0) {
        token.text = tokenText_;
        token.kind = tokenKind_;
        return expanded;
      }
      fetch();
      continue;
    }
    if (!caseCheck_ && (tokenKind_ == TOKEN_FRACTION || tokenKind_ == TOKEN_HEX || tokenKind_ == TOKEN_IDENTIFIER))
      lowerCase(tokenText_);
    // The token takes the text; the next read empties the buffer it leaves behind.
    token.text.swap(tokenText_);
    token.kind = tokenKind_;
    return 0;
  }
}

// A macro body is read like source text, so macros in it expand too. A token that
// begins inside an inserted body is nested one level deeper than that body; a body
// that keeps naming itself, directly or through others, ends at kMaxMacroDepth.
int Scanner::expandMacro(const std::string& body) {
  while (!expansionTails_.empty() && line_.size() - expansionTails_.back() <= tokenStart_)
    expansionTails_.pop_back();
  if (expansionTails_.size() >= kMaxMacroDepth || line_.size() > kMaxExpandedLine ||
      body.size() > kMaxExpandedLine - line_.size())
    return SCANNER_MACRO_LIMIT;
  line_.insert(cursor_, body);
  expansionTails_.push_back(line_.size() - (cursor_ + body.size()));
  return 0;
}

// The readers in their order of precedence are string, "define(", "run ", character,
// operator, hexadecimal, decimal, fraction and identifier (which also reports a
// character that starts no token). The first character decides which of them can
// match, so only those are asked, in that order.
int Scanner::runReaders() {
  const int fetched = fetch();
  if (fetched != 0) return fetched;
  tokenStart_ = cursor_;
  if (cursor_ >= line_.size()) return 0;  // end of the line: an empty token of kind 10
  const char first = line_[cursor_];
  int result = kNoMatch;
  switch (first) {
    case '"':
      return readString();
    case '\'':
      return readCharacter();
    case 'd':
      result = readDefine();
      break;
    case 'r':
      result = readRun();
      break;
    case '0':
      result = readHex();
      if (result == kNoMatch) result = readDecimal();
      if (result == kNoMatch) result = readFraction();
      return result;
    default:
      if (isDigit(first)) {
        result = readDecimal();
        return result != kNoMatch ? result : readFraction();
      }
      if (kOperatorStarts[static_cast<unsigned char>(first)] != 0) return readOperator();
      break;
  }
  return result != kNoMatch ? result : readIdentifier();
}

int Scanner::readString() {
  if (cursor_ >= line_.size() || line_[cursor_] != '"') return kNoMatch;
  tokenKind_ = TOKEN_STRING;
  ++cursor_;
  for (;;) {
    if (cursor_ >= line_.size()) return SCANNER_OPEN_QUOTE;
    const char c = line_[cursor_];
    if (c == '"') {
      ++cursor_;
      return 0;
    }
    tokenText_ += c;
    ++cursor_;
    if (c == '\\') {
      if (cursor_ >= line_.size()) return SCANNER_OPEN_QUOTE;
      tokenText_ += line_[cursor_];
      ++cursor_;
    }
  }
}

int Scanner::readDefine() {
  static constexpr std::string_view kDefine = "define(";
  if (!startsWith(kDefine)) return kNoMatch;
  tokenKind_ = TOKEN_DEFINE;
  tokenText_ += kDefine;
  cursor_ += kDefine.size();
  return 0;
}

// The text is built apart from the token text: fetching a continuation line empties
// the token text (also inside a comment that spans lines), and the statement built so
// far must survive that.
int Scanner::readRun() {
  if (!startsWith("run ")) return kNoMatch;
  tokenKind_ = TOKEN_RUN;
  cursor_ += 4;
  std::string text;
  const auto finish = [&](int result) {
    tokenText_ = std::move(text);
    return result;
  };
  bool quoted = false;
  for (;;) {
    if (cursor_ >= line_.size()) {
      if (quoted) return finish(SCANNER_OPEN_QUOTE);
      if (text.size() >= kMaxRunText) return finish(SCANNER_RUN_TOO_LONG);
      text += ' ';  // the line break
      const int input = loadLine();
      const int skip = skipBlanksAndComments();
      if (input != 0 && input != 6) return finish(mapInputResult(input));
      if (skip == kCommentLimit) return finish(SCANNER_OPEN_COMMENT);
      continue;
    }
    const char c = line_[cursor_];
    if (c == ';' && !quoted) return finish(0);  // the ';' is the next token
    text += c;
    ++cursor_;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && quoted) {
      const char escaped = at(cursor_);
      if (cursor_ >= line_.size() || (escaped != '"' && escaped != '\\')) return finish(SCANNER_BAD_CHARACTER);
      text += escaped;
      ++cursor_;
    }
  }
}

int Scanner::readCharacter() {
  if (cursor_ >= line_.size() || line_[cursor_] != '\'') return kNoMatch;
  tokenKind_ = TOKEN_CHARACTER;
  std::size_t pos = cursor_ + 1;
  const auto unclosed = [&] {
    cursor_ = std::min(pos, line_.size());
    return SCANNER_OPEN_QUOTE;
  };
  if (pos >= line_.size()) return unclosed();
  tokenText_ += line_[pos];
  if (line_[pos] == '\\') {
    ++pos;
    if (pos >= line_.size()) return unclosed();
    tokenText_ += line_[pos];
  }
  ++pos;
  if (pos >= line_.size() || line_[pos] != '\'') return unclosed();
  cursor_ = pos + 1;
  return 0;
}

int Scanner::readOperator() {
  const char first = at(cursor_);
  const unsigned start = kOperatorStarts[static_cast<unsigned char>(first)];
  if (start == 0) return kNoMatch;
  // The operators of one first character, in the table's order (longer first).
  for (std::size_t i = start - 1; i < std::size(kOperators) && kOperators[kOperatorOrder[i]].front() == first; ++i) {
    const std::string_view op = kOperators[kOperatorOrder[i]];
    if (startsWith(op)) {
      tokenKind_ = TOKEN_OPERATOR;
      tokenText_ += op;
      cursor_ += op.size();
      return 0;
    }
  }
  return kNoMatch;
}

int Scanner::readHex() {
  if (at(cursor_) != '0') return kNoMatch;
  const char second = at(cursor_ + 1);
  if (second == 'x' || second == 'X') {
    tokenKind_ = TOKEN_HEX;
    cursor_ += 2;
    if (!isHexDigit(at(cursor_))) return SCANNER_BAD_HEX;
    while (isHexDigit(at(cursor_))) tokenText_ += line_[cursor_++];
    return 0;
  }
  // Suffix form: hexadecimal digits from the '0' on, directly followed by 'h' or 'H'.
  std::size_t end = cursor_;
  while (isHexDigit(at(end))) ++end;
  const char suffix = at(end);
  if (suffix != 'h' && suffix != 'H') return kNoMatch;
  tokenKind_ = TOKEN_HEX;
  tokenText_.append(line_, cursor_, end - cursor_);
  cursor_ = end + 1;
  return 0;
}

int Scanner::readDecimal() {
  if (!isDigit(at(cursor_))) return kNoMatch;
  std::size_t end = cursor_;
  while (isNumberChar(at(end))) ++end;
  if (line_.find('.', cursor_) < end) return kNoMatch;  // a fraction
  tokenKind_ = TOKEN_INTEGER;
  tokenText_.append(line_, cursor_, end - cursor_);
  cursor_ = end;
  return 0;
}

int Scanner::readFraction() {
  if (!isDigit(at(cursor_))) return kNoMatch;
  std::size_t end = cursor_;
  std::size_t dots = 0;
  while (isNumberChar(at(end))) {
    if (line_[end] == '.') ++dots;
    ++end;
  }
  tokenKind_ = TOKEN_FRACTION;
  tokenText_.append(line_, cursor_, end - cursor_);
  cursor_ = end;
  return dots > 1 ? SCANNER_TOO_MANY_DECIMALS : 0;
}

int Scanner::readIdentifier() {
  if (cursor_ >= line_.size()) return kNoMatch;
  if (!isIdentifierStart(line_[cursor_])) {
    tokenText_ += line_[cursor_++];
    return SCANNER_BAD_CHARACTER;
  }
  tokenKind_ = TOKEN_IDENTIFIER;
  std::size_t end = cursor_ + 1;
  while (isIdentifierChar(at(end))) ++end;
  tokenText_.append(line_, cursor_, end - cursor_);
  cursor_ = end;
  if (IsBooleanWord(tokenText_)) {
    std::string value;
    ReplaceBooleanWord(tokenText_, value);
    tokenKind_ = TOKEN_INTEGER;
    tokenText_ = std::move(value);
  }
  return 0;
}

// ---------------------------------------------------------------------------------
// Position, includes, macros

int Scanner::position(std::string& fileName, std::int32_t& line) {
  fileName = positionFile(line);
  return 0;
}

const std::string& Scanner::positionFile(std::int32_t& line) {
  static const std::string kCommandLine = "Command Line";
  if (inputEngine_ == nullptr) {
    line = 0;
    return kCommandLine;
  }
  int result = 0;
  return inputEngine_->positionFile(line, result);
}

int Scanner::openInclude(const std::string& name, const std::vector<std::string>& extraDirs) {
  const int opened = inputEngine_ != nullptr ? inputEngine_->openScript(name, extraDirs) : 1;
  if (opened != 0) return mapInputResult(opened);
  // The rest of the line that opened the file is dropped. (A look-ahead's kept lines
  // are always read again by the token that follows it, so none are left here.)
  pendingLines_.clear();
  clearLine();
  const int input = loadLine();
  const int skip = skipBlanksAndComments();
  if (input != 0 && input != 6) return mapInputResult(input);
  return skip == kCommentLimit ? SCANNER_OPEN_COMMENT : 0;
}

int Scanner::addMacro(const std::string& name, std::string body) {
  for (;;) {
    const std::size_t open = body.find("/*");
    if (open == std::string::npos) break;
    const std::size_t close = body.find("*/", open);
    if (close == std::string::npos) break;
    body.erase(open, close + 2 - open);
  }
  const std::size_t lineComment = body.find("//");
  if (lineComment != std::string::npos) body.erase(lineComment);
  return macros_.emplace(name, std::move(body)).second ? 0 : SCANNER_DUPLICATE_MACRO;
}

void Scanner::clearMacros() { macros_.clear(); }
