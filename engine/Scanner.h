// The scanner of the script compiler: turns the input engine's lines into tokens,
// skipping blanks and comments, expanding macros by inserting their bodies into the
// line and applying the session's case rule to names. It also keeps the macro table,
// reports the source position for instructions and error messages, and offers a
// one-token look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

class InputEngine;

// Token kinds.
enum eTokenKind : std::int32_t {
  TOKEN_FRACTION = 0,    // digits with one '.', starting with a digit
  TOKEN_HEX = 1,         // hexadecimal number; the text holds the digits only
  TOKEN_INTEGER = 2,     // decimal integer, also the value of a bool word
  TOKEN_IDENTIFIER = 3,
  TOKEN_STRING = 4,      // the characters between the quotes, escapes unchanged
  TOKEN_CHARACTER = 5,   // the character, or a backslash and the character after it
  TOKEN_OPERATOR = 6,    // operator or punctuation
  TOKEN_DEFINE = 8,      // the text "define("
  TOKEN_RUN = 9,         // everything after "run " up to the terminating ';'
  TOKEN_NONE = 10,       // nothing read
};

// A token as the parser holds it.
struct Token {
  std::string text;
  std::int32_t kind = TOKEN_NONE;

  bool operator==(const Token&) const = default;
};

// Results of the reading operations.
enum eScannerCode : int {
  SCANNER_OK = 0,
  SCANNER_TOO_MANY_DECIMALS = 1,   // a number with more than one '.'
  SCANNER_BAD_HEX = 3,             // "0x" without a hexadecimal digit after it
  SCANNER_BAD_CHARACTER = 4,       // a character that starts no token, or a bad run escape
  SCANNER_OPEN_COMMENT = 5,        // a "/*" comment without its "*/"
  SCANNER_OPEN_QUOTE = 6,          // a literal or quoted run part not closed on its line
  SCANNER_DUPLICATE_MACRO = 7,     // a macro name defined twice
  SCANNER_OPEN_FAILED = 8,         // input result 1
  SCANNER_NO_FILE = 9,             // input result 2
  SCANNER_INPUT_RESULT_3 = 10,     // input result 3
  SCANNER_READ_FAILED = 11,        // input results 4 and 5
  SCANNER_OTHER_INPUT = 14,        // any other input result
  SCANNER_MACRO_LIMIT = 15,        // macro expansion nested too deep or line grown too long
  SCANNER_RUN_TOO_LONG = 16,       // a run statement that finds no ';' within its limit
};

class Scanner {
 public:
  // Nested macro expansions allowed for one token (a self-referencing macro stops here).
  static constexpr std::size_t kMaxMacroDepth = 256;
  // Longest line that macro expansion may build.
  static constexpr std::size_t kMaxExpandedLine = std::size_t{1} << 20;
  // Longest run statement text (a run statement continues over line breaks).
  static constexpr std::size_t kMaxRunText = std::size_t{1} << 20;
  // Lines one block comment may span before the search gives up; an input engine
  // that never runs out of lines would otherwise keep the search going for ever.
  static constexpr std::uint32_t kMaxCommentLines = 100000;

  // The 48 operators, tried in this order (longer ones before their prefixes).
  static constexpr std::string_view kOperators[] = {
      "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "<<=", ">>=", "||",
      "&&", "==", "!=", "<=", ">=", "<<", ">>", "//", "^^", "::", "->", "^",
      "=",  "|",  "&",  "~",  "<",  ">",  "+",  "-",  "*",  "/",  "%",  "!",
      "#",  "(",  ")",  ",",  ";",  "[",  "]",  "{",  "}",  "?",  ":",  ".",
  };

  // Takes the calling thread's engine context and the input engine it names.
  Scanner();
  virtual ~Scanner();

  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Reads the next token; returns a scanner code. On failure the token holds the
  // text built so far.
  int nextToken(Token& token);
  // Reads the next token without consuming it: the following nextToken returns the
  // same token, and no input line is lost.
  int peekToken(Token& token);
  // The current file and line as the input engine reports them. Returns 0.
  int position(std::string& fileName, std::int32_t& line);
  // The same without a copy; the name holds until the input changes.
  const std::string& positionFile(std::int32_t& line);
  // Inserts text into the line at the cursor; the cursor stands at its start.
  void insertText(const std::string& text);
  // Empties the line, so that the next read fetches a new one; a failed read is
  // forgotten.
  void discardLine();
  // Opens a script file nested in the current input and fetches its first line,
  // dropping the rest of the current line. Returns a scanner code.
  int openInclude(const std::string& name, const std::vector<std::string>& extraDirs);
  // Stores a macro with its body stripped of comments. 7 when the name exists.
  int addMacro(const std::string& name, std::string body);
  void clearMacros();
  void setCaseCheck(bool caseCheck) { caseCheck_ = caseCheck; }
  bool caseCheck() const { return caseCheck_; }

  // The whole line being scanned (the statement text of error reports).
  const std::string& line() const { return line_; }
  std::size_t cursor() const { return cursor_; }
  const std::map<std::string, std::string>& macros() const { return macros_; }

  // Scanner code of an input-engine result.
  static int mapInputResult(int inputResult);

 private:
  struct PendingLine {
    int result;
    std::string text;
  };

  // Internal result of the comment skipping when a comment ran past kMaxCommentLines.
  static constexpr int kCommentLimit = -1;
  // Reader result: the reader does not match and left the cursor alone.
  static constexpr int kNoMatch = -1;

  char at(std::size_t pos) const { return pos < line_.size() ? line_[pos] : '\0'; }
  bool startsWith(std::string_view text) const {
    if (cursor_ > line_.size() || line_.size() - cursor_ < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (line_[cursor_ + i] != text[i]) return false;
    return true;
  }

  // The next input line: lines kept back by a look-ahead first, then the input engine.
  int readInput(std::string& into);
  // Replaces the line by the next input line; returns the input result. After a read
  // failure (input result 4 or 5) every load fails alike until discardLine: the failed
  // file is closed, and reading on would go on in the file that included it, where
  // the error would be lost (the first fetch of every read discards its error).
  int loadLine();
  void clearLine();
  // Skips blanks and comments at the cursor: 0, 5 or kCommentLimit.
  int skipBlanksAndComments();
  // Searches the end of a block comment whose "/*" the cursor has just passed.
  int findCommentEnd();
  // The skipping of a line fetched inside a comment: a "//" drops it, a "/*" opens a
  // nested comment (depth grows, true is returned).
  bool skipInsideComment(std::uint64_t& depth);
  // Makes sure text is available at the cursor; returns a scanner code.
  int fetch();
  // The readers and the macro lookup (everything of a read after its first fetch).
  int readToken(Token& token);
  int runReaders();
  int expandMacro(const std::string& body);

  int readString();
  int readDefine();
  int readRun();
  int readCharacter();
  int readOperator();
  int readHex();
  int readDecimal();
  int readFraction();
  int readIdentifier();

  std::string line_;
  std::string tokenText_;
  std::size_t cursor_ = 0;
  RefCountPtr<Threadleton> context_;
  InputEngine* inputEngine_ = nullptr;
  std::map<std::string, std::string> macros_;
  bool caseCheck_ = true;

  std::int32_t tokenKind_ = TOKEN_NONE;
  std::size_t tokenStart_ = 0;
  // Ends of the macro bodies inserted into the line that still hold unread text,
  // innermost last, each as its distance from the line's end (insertions at the
  // cursor leave that distance unchanged).
  std::vector<std::size_t> expansionTails_;
  // Lines a look-ahead read past, delivered again before the input engine is asked.
  std::deque<PendingLine> pendingLines_;
  bool peeking_ = false;
  std::vector<PendingLine> peekedLines_;
  int failedRead_ = 0;  // the input result of a read that failed, until discardLine
};
