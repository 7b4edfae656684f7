/*
 * Drives the scanner through scripted input and checks the tokens, codes and side effects. An
 * InputEngine supplies lines, the scanner turns them into tokens and expands macros, and
 * BaseParser keeps a current and a previous token and maps scanner codes to compile error numbers.
 * The fixtures put the engine into the thread's Threadleton before building a scanner or parser,
 * and that order matters. With its queue empty, QueuedInput falls back on the delivered command
 * followed by "execute", repeated without end, which is why scan() stops at that word.
 */
#include "engine/Scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/BaseParser.h"
#include "engine/InputEngine.h"
#include "engine/RefCountPtr.h"
#include "engine/TextScrambler.h"
#include "engine/Threadleton.h"

namespace fs = std::filesystem;

namespace {

// Serves queued lines (with the read result of each) before falling back on the
// base engine's delivered command and "execute"; counts every read.
class QueuedInput : public InputEngine {
 public:
  void queue(std::string line, int result = 0) { queued_.push_back({result, std::move(line)}); }
  void queueLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) queue(line);
  }
  int getLine(std::string& line) override {
    ++reads;
    if (queued_.empty()) return InputEngine::getLine(line);
    line = queued_.front().second;
    // Text and result are taken before pop_front() destroys the pair they sit in.
    const int result = queued_.front().first;
    queued_.pop_front();
    return result;
  }
  std::size_t queuedCount() const { return queued_.size(); }

  int reads = 0;

 private:
  std::deque<std::pair<int, std::string>> queued_;
};

// Hands out the same line for ever, without any "execute".
class EndlessInput : public InputEngine {
 public:
  explicit EndlessInput(std::string line) : line_(std::move(line)) {}
  int getLine(std::string& line) override {
    ++reads;
    line = line_;
    return 0;
  }
  long reads = 0;

 private:
  std::string line_;
};

struct Read {
  int code;
  std::int32_t kind;
  std::string text;
  bool operator==(const Read&) const = default;
};

// Has to be in the namespace of Read, where GoogleTest finds it by argument-dependent lookup;
// otherwise a failure would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "{" << read.code << ", " << read.kind << ", \"" << read.text << "\"}";
}

constexpr std::int32_t F = TOKEN_FRACTION, H = TOKEN_HEX, I = TOKEN_INTEGER, N = TOKEN_IDENTIFIER,
                       S = TOKEN_STRING, C = TOKEN_CHARACTER, O = TOKEN_OPERATOR, D = TOKEN_DEFINE,
                       R = TOKEN_RUN, E = TOKEN_NONE;

// The test thread's engine context names the fixture's input engine while a scanner
// is built; the scanner takes the engine from it.
class ScannerTest : public testing::Test {
 protected:
  // Passing a session id replaces the thread's context, so a test starts with a fresh one.
  ScannerTest() : context_(1u) {}
  // The registry still holds the context after the fixture is gone. The engine is a member that
  // dies after this body, so its address is removed from the context first.
  ~ScannerTest() override { context_->setInputEngine(nullptr); }

  // Building a second scanner destroys the first, along with its macros and its current line, so
  // references returned earlier must not be used again.
  Scanner& makeScanner(InputEngine& engine) {
    context_->setInputEngine(&engine);
    scanner_ = std::make_unique<Scanner>();
    return *scanner_;
  }
  Scanner& scanner() {
    if (!scanner_) makeScanner(input_);
    return *scanner_;
  }

  Read next() {
    // The junk values show up in the result if the scanner returns without filling in the token.
    Token token{"junk", -1};
    const int code = scanner().nextToken(token);
    return {code, token.kind, token.text};
  }
  Read peek() {
    Token token{"junk", -1};
    const int code = scanner().peekToken(token);
    return {code, token.kind, token.text};
  }

  // Every token of one delivered command, up to the "execute" that follows it or
  // the first failure (which is included).
  std::vector<Read> scan(const std::string& command) {
    input_.deliver(command);
    std::vector<Read> reads;
    for (int i = 0; i < 10000; ++i) {
      Read read = next();
      // The kind is compared too, so a string literal "execute" inside the command does not end
      // the scan.
      if (read.code == 0 && read.text == "execute" && read.kind == N) break;
      reads.push_back(read);
      if (read.code != 0) {
        // Drop the rest of the failed command and its "execute".
        scanner().discardLine();
        // Reading on to "execute" puts the next scan at the start of its own command. The loop
        // needs an engine that does deliver that word.
        while (next().text != "execute") {
        }
        break;
      }
    }
    return reads;
  }

  // Members are destroyed in reverse order: the scanner goes before the engine it reads from, and
  // the context goes last.
  RefCountPtr<Threadleton> context_;
  QueuedInput input_;
  std::unique_ptr<Scanner> scanner_;
};

// The longest match wins for operators: "<<=" is one token, not "<<" and "=". A minus sign stays
// an operator, so -1 is two tokens. The h suffix makes a hex number only after a leading digit, so
// 0FFh is hex and FFh a name. There is no exponent form: 1e5 reads as 1 and e5. Words such as TRUE
// and off turn into the integers 1 and 0.
TEST_F(ScannerTest, TokenTable) {
  struct Case {
    std::string source;
    std::vector<Read> tokens;
  };
  // Quotes are removed from string and character text, but backslashes stay as written. "run"
  // followed by a blank takes everything up to a ';' outside quotes as one token and leaves the
  // ';' for the next read; "run=5" has no blank and is three ordinary tokens. "define" joins with
  // "(" only when they touch.
  const std::vector<Case> cases = {
      {"a<<=b", {{0, N, "a"}, {0, O, "<<="}, {0, N, "b"}}},
      {"a<=b", {{0, N, "a"}, {0, O, "<="}, {0, N, "b"}}},
      {"a=-1", {{0, N, "a"}, {0, O, "="}, {0, O, "-"}, {0, I, "1"}}},
      {"x->y::z^^w", {{0, N, "x"}, {0, O, "->"}, {0, N, "y"}, {0, O, "::"}, {0, N, "z"}, {0, O, "^^"}, {0, N, "w"}}},
      {"0x1F 0X0a", {{0, H, "1F"}, {0, H, "0a"}}},
      {"0FFh 0abcH 0h", {{0, H, "0FF"}, {0, H, "0abc"}, {0, H, "0"}}},
      {"FFh", {{0, N, "FFh"}}},
      {"07 0", {{0, I, "07"}, {0, I, "0"}}},
      {"0x1Fg 12abc", {{0, H, "1F"}, {0, N, "g"}, {0, I, "12"}, {0, N, "abc"}}},
      {"1.5 12. 0.25", {{0, F, "1.5"}, {0, F, "12."}, {0, F, "0.25"}}},
      {"1e5", {{0, I, "1"}, {0, N, "e5"}}},
      {".5 .", {{0, O, "."}, {0, I, "5"}, {0, O, "."}}},
      {"TRUE Yes off nul False ON no", {{0, I, "1"}, {0, I, "1"}, {0, I, "0"}, {0, N, "nul"}, {0, I, "0"}, {0, I, "1"}, {0, I, "0"}}},
      {"_a1 b_2", {{0, N, "_a1"}, {0, N, "b_2"}}},
      {"\"a b\" \"\"", {{0, S, "a b"}, {0, S, ""}}},
      {R"("q\"x" "s\\" "\\\"")", {{0, S, R"(q\"x)"}, {0, S, R"(s\\)"}, {0, S, R"(\\\")"}}},
      {"\"a;b\"x", {{0, S, "a;b"}, {0, N, "x"}}},
      {R"('a' '\n' ''' '"')", {{0, C, "a"}, {0, C, R"(\n)"}, {0, C, "'"}, {0, C, "\""}}},
      {"run foo \"two words\" third;", {{0, R, "foo \"two words\" third"}, {0, O, ";"}}},
      {R"(run s.qx "a;\"b\\" c ;x)", {{0, R, R"(s.qx "a;\"b\\" c )"}, {0, O, ";"}, {0, N, "x"}}},
      {"run=5", {{0, N, "run"}, {0, O, "="}, {0, I, "5"}}},
      {"run = 5;", {{0, R, "= 5"}, {0, O, ";"}}},
      {"runner x", {{0, N, "runner"}, {0, N, "x"}}},
      {"define(x) define (", {{0, D, "define("}, {0, N, "x"}, {0, O, ")"}, {0, N, "define"}, {0, O, "("}}},
      {"x = 1; // note", {{0, N, "x"}, {0, O, "="}, {0, I, "1"}, {0, O, ";"}}},
      {"// only a comment", {}},
      {"a/**/b /* c */\tc/* d */// e", {{0, N, "a"}, {0, N, "b"}, {0, N, "c"}}},
      {"\t x \t", {{0, N, "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The cases share one scanner, so text left over from one would appear as extra tokens in the
    // next.
    EXPECT_EQ(scan(c.source), c.tokens);
  }
}

TEST_F(ScannerTest, EveryOperatorReadsAsItself) {
  std::string source;
  std::vector<Read> expected;
  for (std::string_view op : Scanner::kOperators) {
    if (op == "//") continue;  // a comment, never an operator
    // The blank keeps neighbours apart; "<" directly followed by "=" would read as "<=".
    source += std::string(op) + " ";
    expected.push_back({0, O, std::string(op)});
  }
  EXPECT_EQ(scan(source), expected);
}

TEST_F(ScannerTest, FailuresKeepTheTextBuiltSoFar) {
  struct Case {
    std::string source;
    std::vector<Read> tokens;  // the last one is the failure
  };
  // A failing read returns the kind it was building and the text so far. In "''" the second quote
  // is taken as the character and the closing one is missing, while "'''" is complete. In the
  // quoted part of a run statement a backslash may stand before a quote or a backslash; before x
  // it fails, with the text ending at the backslash.
  const std::vector<Case> cases = {
      {"1.2.3", {{SCANNER_TOO_MANY_DECIMALS, F, "1.2.3"}}},
      {"x 0x", {{0, N, "x"}, {SCANNER_BAD_HEX, H, ""}}},
      {"0xg", {{SCANNER_BAD_HEX, H, ""}}},
      {"a @", {{0, N, "a"}, {SCANNER_BAD_CHARACTER, E, "@"}}},
      {"$x", {{SCANNER_BAD_CHARACTER, E, "$"}}},
      {"\"abc", {{SCANNER_OPEN_QUOTE, S, "abc"}}},
      {"\"", {{SCANNER_OPEN_QUOTE, S, ""}}},
      {"\"ab\\", {{SCANNER_OPEN_QUOTE, S, "ab\\"}}},
      {"\"ab\\\"", {{SCANNER_OPEN_QUOTE, S, "ab\\\""}}},
      {"'ab'", {{SCANNER_OPEN_QUOTE, C, "a"}}},
      {"'a", {{SCANNER_OPEN_QUOTE, C, "a"}}},
      {"'", {{SCANNER_OPEN_QUOTE, C, ""}}},
      {"''", {{SCANNER_OPEN_QUOTE, C, "'"}}},
      {R"(run "a\x";)", {{SCANNER_BAD_CHARACTER, R, R"("a\)"}}},
      {R"(run "a\)", {{SCANNER_BAD_CHARACTER, R, R"("a\)"}}},
      {"run \"abc;", {{SCANNER_OPEN_QUOTE, R, "\"abc;"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(scan(c.source), c.tokens);
  }
}

TEST_F(ScannerTest, BlockCommentsAcrossLines) {
  struct Case {
    const char* title;
    std::vector<std::string> lines;
    std::vector<Read> tokens;
  };
  // Lines are searched one at a time: in "split end" the '*' ending one line and the '/' starting
  // the next do not form an end, so "b" is skipped and the comment closes before "d". An "execute"
  // line inside a comment is skipped like other text.
  const std::vector<Case> cases = {
      {"spans lines", {"a /* open", "still inside", "end */ b"}, {{0, N, "a"}, {0, N, "b"}}},
      {"through execute", {"a /* open", "execute", "x */ b"}, {{0, N, "a"}, {0, N, "b"}}},
      // The "*/" on a line that begins with "//" is never seen.
      {"line comment inside", {"/* start", "// skip */ x", "y */ z"}, {{0, N, "z"}}},
      {"split end", {"/* a *", "/ b", "c */ d"}, {{0, N, "d"}}},
      // A "/*" at the start of a fetched line opens a comment that closes first.
      {"nested at line start", {"/* outer", "/* inner */ still outer", "*/ x"}, {{0, N, "x"}}},
      {"nested closes, skipping goes on", {"/* outer", "/* in */ /* in2 */ // c */", "*/ x"}, {{0, N, "x"}}},
      {"not nested mid-line", {"/* outer /* not nested", "*/ x"}, {{0, N, "x"}}},
      {"comment-only lines", {"", "   ", "// c", "/* c */", "y"}, {{0, N, "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QueuedInput input;
    input.queueLines(c.lines);
    input.deliver("");
    Scanner& s = makeScanner(input);
    std::vector<Read> reads;
    // Reading exactly the expected number of tokens keeps the scanner from going on to the base
    // engine.
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      Token token;
      const int code = s.nextToken(token);
      reads.push_back({code, token.kind, token.text});
    }
    EXPECT_EQ(reads, c.tokens);
    EXPECT_EQ(input.queuedCount(), 0u);
  }
}

TEST_F(ScannerTest, EndlessCommentSearchEnds) {
  // A "/*" left open while the input never ends gives up with code 5 after a bounded
  // number of lines instead of reading for ever.
  EndlessInput endless("/* never closed");
  Scanner& s = makeScanner(endless);
  Token token;
  EXPECT_EQ(s.nextToken(token), SCANNER_OPEN_COMMENT);
  // Limits the work done before giving up; a scanner without a bound would hang in the read above
  // instead.
  EXPECT_LE(endless.reads, 2L * Scanner::kMaxCommentLines + 2);

  // With the base engine the same command comes back after every "execute".
  makeScanner(input_);
  input_.deliver("x; /* open");
  EXPECT_EQ(next(), (Read{0, N, "x"}));
  EXPECT_EQ(next(), (Read{0, O, ";"}));
  for (int i = 0; i < 3; ++i) next();  // ends, whatever it reads
  EXPECT_LE(input_.reads, 8 * static_cast<int>(Scanner::kMaxCommentLines));
}

TEST_F(ScannerTest, InputResultsBecomeScannerCodes) {
  // The first fetch of a read is not reported, so the input fails twice.
  for (const auto& [input, code] : std::vector<std::pair<int, int>>{
           {1, SCANNER_OPEN_FAILED}, {2, SCANNER_NO_FILE}, {3, SCANNER_INPUT_RESULT_3}, {7, SCANNER_OTHER_INPUT}}) {
    SCOPED_TRACE(input);
    QueuedInput engine;
    // Trace for result 1: the first fetch is passed over, the second gives SCANNER_OPEN_FAILED,
    // and the next read gets "after".
    engine.queue("", input);
    engine.queue("", input);
    engine.queue("after");
    Scanner& s = makeScanner(engine);
    Token token;
    EXPECT_EQ(s.nextToken(token), code);
    EXPECT_EQ(token, (Token{"", TOKEN_NONE}));
    EXPECT_EQ(s.nextToken(token), 0);
    EXPECT_EQ(token.text, "after");
  }
  // A failed read is reported where it happened, the first fetch included, and every
  // read fails alike until the line is discarded; nothing after it is read.
  for (const int input : {4, 5}) {
    SCOPED_TRACE(input);
    QueuedInput engine;
    engine.queue("", input);
    engine.queue("after");
    Scanner& s = makeScanner(engine);
    Token token;
    EXPECT_EQ(s.nextToken(token), SCANNER_READ_FAILED);
    EXPECT_EQ(token, (Token{"", TOKEN_NONE}));
    EXPECT_EQ(s.peekToken(token), SCANNER_READ_FAILED);
    EXPECT_EQ(s.nextToken(token), SCANNER_READ_FAILED);
    // Clears the failure, so the next read fetches again and reaches "after".
    s.discardLine();
    EXPECT_EQ(s.nextToken(token), 0);
    EXPECT_EQ(token.text, "after");
  }
  // An included file's end is read past.
  QueuedInput engine;
  engine.queue("", 6);
  engine.queue("", 6);
  engine.queue("x");
  Scanner& s = makeScanner(engine);
  Token token;
  EXPECT_EQ(s.nextToken(token), 0);
  EXPECT_EQ(token.text, "x");
}

TEST_F(ScannerTest, RunStatementContinuesOnTheNextLine) {
  input_.queueLines({"run a.qx", "  b", "// c", "\"x y\";z"});
  // A line end adds one blank and leading blanks of the next line are dropped. The "// c" line
  // adds nothing but its own blank, hence the two blanks before "x y".
  EXPECT_EQ(next(), (Read{0, R, "a.qx b  \"x y\""}));
  EXPECT_EQ(next(), (Read{0, O, ";"}));
  EXPECT_EQ(next(), (Read{0, N, "z"}));

  // A comment that spans lines inside the statement keeps what was built before it.
  input_.queueLines({"run first", "/* c", "*/ second;"});
  EXPECT_EQ(next(), (Read{0, R, "first second"}));
  EXPECT_EQ(next(), (Read{0, O, ";"}));

  // The end of the outermost file inside the statement.
  input_.queue("run x");
  input_.queue("", 2);
  // The line end had already added its blank when the fetch failed, so the text is "x" and a
  // blank. This is the second fetch of the read, and its result is reported at once.
  EXPECT_EQ(next(), (Read{SCANNER_NO_FILE, R, "x "}));
}

TEST_F(ScannerTest, RunStatementWithoutEndIsBounded) {
  // The base engine repeats "run x" and "execute" for ever: no ';' ever comes.
  input_.deliver("run x");
  const Read read = next();
  EXPECT_EQ(read.code, SCANNER_RUN_TOO_LONG);
  EXPECT_EQ(read.kind, R);
  EXPECT_EQ(read.text.substr(0, 20), "x execute run x exec");
  EXPECT_GE(read.text.size(), Scanner::kMaxRunText);
  // The limit is passed by the last piece added, so the text may be a little longer than
  // kMaxRunText; "execute" with its blank is 8 characters.
  EXPECT_LE(read.text.size(), Scanner::kMaxRunText + 16);
}

TEST_F(ScannerTest, CaseCheck) {
  EXPECT_TRUE(scanner().caseCheck());
  EXPECT_EQ(scan("Foo 0xAB 0FFh 1.5 \"Str\" 'Q' TRUE"),
            (std::vector<Read>{{0, N, "Foo"}, {0, H, "AB"}, {0, H, "0FF"}, {0, F, "1.5"}, {0, S, "Str"}, {0, C, "Q"}, {0, I, "1"}}));
  scanner().setCaseCheck(false);
  EXPECT_EQ(scan("Foo 0xAB 0FFh 1.5 \"Str\" 'Q' TRUE Bar_X run=1"),
            (std::vector<Read>{{0, N, "foo"}, {0, H, "ab"}, {0, H, "0ff"}, {0, F, "1.5"}, {0, S, "Str"}, {0, C, "Q"},
                               {0, I, "1"}, {0, N, "bar_x"}, {0, N, "run"}, {0, O, "="}, {0, I, "1"}}));
  // The test for "run" looks at the text before lower-casing. RUN therefore reads as a plain name,
  // whereas the token table has "run = 5;" as a run statement.
  EXPECT_EQ(scan("RUN = 1;"), (std::vector<Read>{{0, N, "run"}, {0, O, "="}, {0, I, "1"}, {0, O, ";"}}));
  scanner().setCaseCheck(true);
  EXPECT_EQ(scan("Foo"), (std::vector<Read>{{0, N, "Foo"}}));
}

TEST_F(ScannerTest, Macros) {
  Scanner& s = scanner();
  EXPECT_EQ(s.addMacro("MAX", " 10"), 0);
  // MAX is replaced by its body in the line and scanning goes on there, so 10 arrives as an
  // integer.
  EXPECT_EQ(scan("x = MAX;"), (std::vector<Read>{{0, N, "x"}, {0, O, "="}, {0, I, "10"}, {0, O, ";"}}));
  // Every token's text is looked up, a string literal's too; a longer name is not MAX.
  EXPECT_EQ(scan("\"MAX\" MAXI"), (std::vector<Read>{{0, I, "10"}, {0, N, "MAXI"}}));

  // Comments leave the body; a body is scanned like source, so macros in it expand.
  EXPECT_EQ(s.addMacro("SUM", " A /* one */ + /* two */ MAX // rest */"), 0);
  // Just the comments are cut out, so the blanks on both sides of them remain.
  EXPECT_EQ(s.macros().at("SUM"), " A  +  MAX ");
  // A is defined after SUM, which works because a body is expanded when it is read. SUM becomes A
  // + MAX, then (1) + 10.
  EXPECT_EQ(s.addMacro("A", " (1)"), 0);
  EXPECT_EQ(scan("SUM;"), (std::vector<Read>{{0, O, "("}, {0, I, "1"}, {0, O, ")"}, {0, O, "+"}, {0, I, "10"}, {0, O, ";"}}));
  EXPECT_EQ(s.addMacro("UNCLOSED", " 1 /* x"), 0);
  EXPECT_EQ(s.macros().at("UNCLOSED"), " 1 /* x");
  EXPECT_EQ(s.addMacro("ODD", "a/*/b"), 0);
  EXPECT_EQ(s.macros().at("ODD"), "ab");

  // An empty body makes its name vanish.
  EXPECT_EQ(s.addMacro("NOTHING", ""), 0);
  // The last NOTHING leaves the line empty, so the read moves on to "execute", where scan() stops.
  EXPECT_EQ(scan("NOTHING NOTHING x NOTHING"), (std::vector<Read>{{0, N, "x"}}));

  // A name already defined is refused and the table is unchanged.
  EXPECT_EQ(s.addMacro("MAX", " 20"), SCANNER_DUPLICATE_MACRO);
  EXPECT_EQ(s.macros().at("MAX"), " 10");

  s.clearMacros();
  EXPECT_TRUE(s.macros().empty());
  EXPECT_EQ(scan("MAX"), (std::vector<Read>{{0, N, "MAX"}}));
}

TEST_F(ScannerTest, MacroLookupUsesTheTextBeforeLowerCasing) {
  Scanner& s = scanner();
  s.setCaseCheck(false);
  EXPECT_EQ(s.addMacro("max", " 10"), 0);
  EXPECT_EQ(scan("MAX max"), (std::vector<Read>{{0, N, "max"}, {0, I, "10"}}));
}

TEST_F(ScannerTest, SelfReferencingMacrosEndWithAnError) {
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, std::string>> macros;
    std::string source;
    std::size_t maxTokens;  // tokens read before the failure, at most
  };
  // Token budgets: "x = A;" gives x and = before the expansion fails, so 2. With " 1 + A" an
  // expansion yields 1 and +, so the budget is y and =, 2 for each allowed level, and 2 spare. In
  // the other rows the first token is already the macro, so 0.
  const std::vector<Case> cases = {
      {"direct", {{"A", " A"}}, "x = A;", 2},
      {"glued", {{"A", "A"}}, "A", 0},
      {"mutual", {{"A", " B"}, {"B", " C"}, {"C", " A"}}, "A", 0},
      {"grows a tail", {{"A", " 1 + A"}}, "y = A;", 2 + 2 * Scanner::kMaxMacroDepth + 2},
      {"several copies", {{"A", " A A A A A A A A"}}, "A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QueuedInput input;
    input.deliver(c.source);
    Scanner& s = makeScanner(input);
    for (const auto& [name, body] : c.macros) ASSERT_EQ(s.addMacro(name, body), 0);
    std::size_t tokens = 0;
    Token token;
    // Counting past maxTokens ends the loop too, so a missing limit fails the check instead of
    // hanging.
    int code = 0;
    while ((code = s.nextToken(token)) == 0 && tokens <= c.maxTokens) ++tokens;
    EXPECT_EQ(code, SCANNER_MACRO_LIMIT);
    EXPECT_LE(tokens, c.maxTokens);
    // Eight copies of A add 16 characters per expansion, well under 64; a longer line would mean
    // that the depth limit did not stop it.
    EXPECT_LE(s.line().size(), 64 * Scanner::kMaxMacroDepth);
  }
}

TEST_F(ScannerTest, WideMacroTreesAreBoundedByTheLineLength) {
  // Each level doubles the text without nesting deeper than the number of levels.
  QueuedInput input;
  input.deliver("L0");
  Scanner& s = makeScanner(input);
  // L0 becomes two L1, those become four L2, and so on: 2^40 uses of L40, though nesting stays
  // near 40 levels. The depth limit alone would not end this in practice.
  for (int level = 0; level < 40; ++level)
    ASSERT_EQ(s.addMacro("L" + std::to_string(level), " L" + std::to_string(level + 1) + " L" + std::to_string(level + 1)), 0);
  ASSERT_EQ(s.addMacro("L40", " x" + std::string(200, ' ')), 0);
  Token token;
  int code = 0;
  std::size_t tokens = 0;
  while ((code = s.nextToken(token)) == 0) {
    ASSERT_EQ(token.text, "x");
    ++tokens;
  }
  EXPECT_EQ(code, SCANNER_MACRO_LIMIT);
  // A use of L40 costs 202 characters. Counting 300 for an x leaves room for the level names, so
  // at least this many must be read before the limit.
  EXPECT_GT(tokens, Scanner::kMaxExpandedLine / 300);
  EXPECT_LE(s.line().size(), Scanner::kMaxExpandedLine);
}

TEST_F(ScannerTest, PeekDoesNotConsume) {
  input_.deliver("a (b");
  EXPECT_EQ(peek(), (Read{0, N, "a"}));
  EXPECT_EQ(peek(), (Read{0, N, "a"}));
  EXPECT_EQ(next(), (Read{0, N, "a"}));
  EXPECT_EQ(next(), (Read{0, O, "("}));
  EXPECT_EQ(peek(), (Read{0, N, "b"}));
  EXPECT_EQ(next(), (Read{0, N, "b"}));
  EXPECT_EQ(peek(), (Read{0, N, "execute"}));
  EXPECT_EQ(next(), (Read{0, N, "execute"}));
}

TEST_F(ScannerTest, PeekKeepsTheLinesItReadPast) {
  struct Case {
    const char* title;
    std::vector<std::string> lines;
    std::vector<Read> tokens;  // read with a peek before each
  };
  const std::vector<Case> cases = {
      {"next line", {"(", "int32 )"}, {{0, O, "("}, {0, N, "int32"}, {0, O, ")"}}},
      {"blank lines and comments", {"(", "", "// c", "/* a", "b */ int8", ")"}, {{0, O, "("}, {0, N, "int8"}, {0, O, ")"}}},
      {"run statement", {"x", "run foo", "bar;", "y"}, {{0, N, "x"}, {0, R, "foo bar"}, {0, O, ";"}, {0, N, "y"}}},
      {"macro that leaves the line empty", {"( GONE", "int16 )"}, {{0, O, "("}, {0, N, "int16"}, {0, O, ")"}}},
      {"macro", {"( T )"}, {{0, O, "("}, {0, N, "uint8"}, {0, O, ")"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QueuedInput input;
    input.queueLines(c.lines);
    Scanner& s = makeScanner(input);
    s.addMacro("GONE", "");
    s.addMacro("T", " uint8");
    for (const Read& expected : c.tokens) {
      Token peeked, token;
      // Peeking comes first, so the lines are fetched, joined and expanded by it; nextToken() must
      // return the same token without asking the engine again.
      const int peekCode = s.peekToken(peeked);
      EXPECT_EQ((Read{peekCode, peeked.kind, peeked.text}), expected);
      const int code = s.nextToken(token);
      EXPECT_EQ((Read{code, token.kind, token.text}), expected);
    }
    // Each line was asked for once.
    EXPECT_EQ(input.reads, static_cast<int>(c.lines.size()));
  }
}

TEST_F(ScannerTest, InsertTextIsReadNext) {
  input_.deliver("int32 v 5;");
  EXPECT_EQ(next(), (Read{0, N, "int32"}));
  EXPECT_EQ(next(), (Read{0, N, "v"}));
  // The text goes in at the cursor, right after the v already read: "int32 v" + "v=" + " 5;". The
  // read part stays in the line and is not scanned again.
  scanner().insertText("v=");
  EXPECT_EQ(scanner().line(), "int32 vv= 5;");
  EXPECT_EQ(next(), (Read{0, N, "v"}));
  EXPECT_EQ(next(), (Read{0, O, "="}));
  EXPECT_EQ(next(), (Read{0, I, "5"}));
  EXPECT_EQ(next(), (Read{0, O, ";"}));
}

TEST_F(ScannerTest, DiscardLineFetchesTheNextLine) {
  input_.queueLines({"a b c", "d"});
  EXPECT_EQ(next(), (Read{0, N, "a"}));
  scanner().discardLine();
  EXPECT_EQ(scanner().line(), "");
  EXPECT_EQ(next(), (Read{0, N, "d"}));
}

// Script files on disk, for includes and positions.
class ScannerFileTest : public ScannerTest {
 protected:
  void SetUp() override {
    // The counter separates fixtures in one process, the process id separates parallel runs, and
    // the random number keeps clear of directories left by an earlier process with the same id.
    static std::atomic<unsigned> counter{0};
    root_ = fs::temp_directory_path() /
            ("zkv_scanner_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
             std::to_string(std::random_device()()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string script(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the file is complete when its path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::pair<std::string, std::int32_t> where() {
    std::pair<std::string, std::int32_t> position{"junk", -1};
    EXPECT_EQ(scanner().position(position.first, position.second), 0);
    return position;
  }

  fs::path root_;
};

TEST_F(ScannerFileTest, IncludeNestsAndPositionFollows) {
  const std::string main = script("main.qx", "first second\n  after\n");
  const std::string inc = script("inc.qx", "\t inner1 /* c */ inner2\n");
  input_.deliver("cmd");
  EXPECT_EQ(where(), std::make_pair(std::string("Command Line"), 0));
  ASSERT_EQ(input_.openScript(main, {}), 0);
  EXPECT_EQ(next(), (Read{0, N, "first"}));
  EXPECT_EQ(where(), std::make_pair(main, 1));

  // A missing file changes nothing.
  EXPECT_EQ(scanner().openInclude((root_ / "missing.qx").string(), {}), SCANNER_OPEN_FAILED);
  EXPECT_EQ(where(), std::make_pair(main, 1));

  // The rest of the including line is dropped; the new file's first line is ready.
  ASSERT_EQ(scanner().openInclude(inc, {}), 0);
  EXPECT_EQ(scanner().line(), "\t inner1 /* c */ inner2");
  // The tab and the blank before inner1 are skipped already, which puts the cursor at 2.
  EXPECT_EQ(scanner().cursor(), 2u);
  EXPECT_EQ(where(), std::make_pair(inc, 1));
  EXPECT_EQ(next(), (Read{0, N, "inner1"}));
  EXPECT_EQ(next(), (Read{0, N, "inner2"}));
  EXPECT_EQ(next(), (Read{0, N, "after"}));
  EXPECT_EQ(where(), std::make_pair(main, 2));
  // The end of the outermost file is read past: "execute", then the command again.
  EXPECT_EQ(next(), (Read{0, N, "execute"}));
  EXPECT_EQ(where(), std::make_pair(std::string("Command Line"), 0));
  EXPECT_EQ(next(), (Read{0, N, "cmd"}));
}

TEST_F(ScannerFileTest, ReadFailureInAnIncludedFileIsReportedAtItsLine) {
  const std::string main = script("m.qx", "a\nb\n");
  const std::string inc = script("i.rqx", TextScrambler().scramble("x") + "\n// not scrambled\n");
  ASSERT_EQ(input_.openScript(main, {}), 0);
  EXPECT_EQ(next(), (Read{0, N, "a"}));
  ASSERT_EQ(scanner().openInclude(inc, {}), 0);
  EXPECT_EQ(next(), (Read{0, N, "x"}));
  // The includer's next line is not read: the error stands at the failed line.
  EXPECT_EQ(next().code, SCANNER_READ_FAILED);
  EXPECT_EQ(where(), std::make_pair(inc, 2));
  EXPECT_EQ(next().code, SCANNER_READ_FAILED);
  EXPECT_EQ(where(), std::make_pair(inc, 2));
}

TEST_F(ScannerFileTest, FileEndingInsideACommentReadsExecute) {
  input_.deliver("cmd");
  ASSERT_EQ(input_.openScript(script("open.qx", "x = 1;\n/* open\nstill\n"), {}), 0);
  // The comment left open at the end of the outermost file is dropped without an error, and the
  // read goes on to "execute".
  EXPECT_EQ(scan("cmd"), (std::vector<Read>{{0, N, "x"}, {0, O, "="}, {0, I, "1"}, {0, O, ";"}}));
  EXPECT_EQ(input_.openFileCount(), 0u);
}

TEST_F(ScannerFileTest, IncludedFileEndingInsideACommentContinuesInTheIncluder) {
  const std::string main = script("m.qx", "a\nb */ c\n");
  const std::string inc = script("i.qx", "x /* open\n");
  ASSERT_EQ(input_.openScript(main, {}), 0);
  EXPECT_EQ(next(), (Read{0, N, "a"}));
  ASSERT_EQ(scanner().openInclude(inc, {}), 0);
  EXPECT_EQ(next(), (Read{0, N, "x"}));
  EXPECT_EQ(next(), (Read{0, N, "c"}));
}

// ---------------------------------------------------------------------------------

class BaseParserTest : public ScannerTest {
 protected:
  BaseParserTest() { context_->setInputEngine(&input_); }
  BaseParser& parser() {
    if (!parser_) parser_ = std::make_unique<BaseParser>();
    return *parser_;
  }
  // A parser of its own reading the one command.
  std::unique_ptr<BaseParser> parserFor(const std::string& command) {
    // The fixture owns the engines, so they outlive the parsers that the tests hold. Holding them
    // by pointer keeps their addresses fixed when the vector grows.
    engines_.push_back(std::make_unique<QueuedInput>());
    engines_.back()->deliver(command);
    context_->setInputEngine(engines_.back().get());
    return std::make_unique<BaseParser>();
  }
  std::vector<std::unique_ptr<QueuedInput>> engines_;
  std::unique_ptr<BaseParser> parser_;
};

TEST_F(BaseParserTest, TokensMoveFromCurrentToPrevious) {
  input_.deliver("a ; \";x\" b");
  BaseParser& p = parser();
  EXPECT_EQ(p.currentToken(), (Token{"", TOKEN_NONE}));
  EXPECT_EQ(p.nextToken(), 0);
  EXPECT_EQ(p.currentToken(), (Token{"a", TOKEN_IDENTIFIER}));

  // Starts as true, so the false below proves that acceptSemicolon() writes it.
  bool matched = true;
  EXPECT_EQ(p.acceptSemicolon(matched), 0);
  EXPECT_FALSE(matched);
  EXPECT_EQ(p.currentToken().text, "a");
  EXPECT_EQ(p.expectSemicolon(), 57);

  EXPECT_EQ(p.nextToken(), 0);
  EXPECT_TRUE(p.isSemicolon());
  EXPECT_EQ(p.acceptSemicolon(matched), 0);
  EXPECT_TRUE(matched);
  EXPECT_EQ(p.previousToken(), (Token{";", TOKEN_OPERATOR}));
  // Only the first character counts, whatever the kind.
  EXPECT_EQ(p.currentToken(), (Token{";x", TOKEN_STRING}));
  EXPECT_EQ(p.expectSemicolon(), 0);
  EXPECT_EQ(p.currentToken().text, "b");
}

TEST_F(BaseParserTest, FirstCharacterTests) {
  input_.deliver("[ ] { } \"{\" x");
  BaseParser& p = parser();
  const auto flags = [&] {
    return std::vector<bool>{p.isOpenBracket(), p.isCloseBracket(), p.isOpenBrace(), p.isCloseBrace(), p.isSemicolon()};
  };
  // The fifth row is the string "{": its first character makes it count as an open brace.
  const std::vector<std::vector<bool>> expected = {
      {true, false, false, false, false}, {false, true, false, false, false}, {false, false, true, false, false},
      {false, false, false, true, false}, {false, false, true, false, false}, {false, false, false, false, false}};
  for (const auto& e : expected) {
    ASSERT_EQ(p.nextToken(), 0);
    SCOPED_TRACE(p.currentToken().text);
    EXPECT_EQ(flags(), e);
  }
}

TEST_F(BaseParserTest, ScannerFailuresBecomeCompileErrors) {
  struct Case {
    std::string source;
    int error;
  };
  for (const Case& c : std::vector<Case>{{"1.2.3", 31}, {"0x", 35}, {"@", 13}, {"\"x", 34}, {"'xy'", 34}}) {
    SCOPED_TRACE(c.source);
    const auto p = parserFor(c.source);
    EXPECT_EQ(p->nextToken(), c.error);
  }
  const std::vector<std::pair<int, int>> table = {
      {0, 0},   {1, 31},  {2, 38},  {3, 35},  {4, 13},  {5, 33},  {6, 34}, {7, 136},
      {8, 97},  {9, 98},  {10, 98}, {11, 98}, {13, 98}, {14, 92}, {15, 92}, {-1, 92}};
  for (const auto& [code, error] : table) EXPECT_EQ(BaseParser::mapScannerCode(code), error) << code;
  // Value codes are numbered on their own: 1 is error 35 here but 31 in the scanner table, so the
  // two maps cannot be exchanged.
  const std::vector<std::pair<int, int>> values = {{0, 0}, {1, 35}, {2, 36}, {3, 38}, {4, 37}, {5, 92}};
  for (const auto& [code, error] : values) EXPECT_EQ(BaseParser::mapValueCode(code), error) << code;
}

TEST_F(BaseParserTest, SelfReferencingMacroIsAFatalCompileError) {
  input_.deliver("x = LOOP;");
  BaseParser& p = parser();
  ASSERT_EQ(p.scanner().addMacro("LOOP", " LOOP + 1"), 0);
  int error = 0;
  // LOOP stands first in its own body, so no token of the body gets out: after x and = the third
  // read fails.
  for (int i = 0; i < 10000 && error == 0; ++i) error = p.nextToken();
  EXPECT_EQ(error, 92);
  EXPECT_EQ(p.currentToken().text, "LOOP");
  EXPECT_EQ(p.detail().str(), "(macro expansion limit reached)");
}

TEST_F(BaseParserTest, NumberValues) {
  struct Case {
    std::string source;
    bool hex;
    int result;
    ScriptTypeCode type;
    std::uint64_t value;
  };
  // Decimal values take the first type that holds them, in the order int32, uint32, int64, uint64:
  // 2147483647 is int32, one more is uint32, 4294967296 is int64. 2^64 fits none and gives 36. Hex
  // values go to uint32 or uint64, and 17 digits give 35. TRUE arrives from the scanner as the
  // integer 1.
  const std::vector<Case> cases = {
      {"0xFFFFFFFF", true, 0, kTypeUInt32, 0xFFFFFFFFu},
      {"0x1FFFFFFFF", true, 0, kTypeUInt64, 0x1FFFFFFFFull},
      {"0FFh", true, 0, kTypeUInt32, 0xFF},
      {"0xFFFFFFFFFFFFFFFF", true, 0, kTypeUInt64, 0xFFFFFFFFFFFFFFFFull},
      {"0x1FFFFFFFFFFFFFFFF", true, 35, kTypeVoid, 0},
      {"2147483647", false, 0, kTypeInt32, 2147483647u},
      {"2147483648", false, 0, kTypeUInt32, 2147483648u},
      {"4294967296", false, 0, kTypeInt64, 4294967296ull},
      {"9223372036854775808", false, 0, kTypeUInt64, 9223372036854775808ull},
      {"18446744073709551616", false, 36, kTypeVoid, 0},
      {"TRUE", false, 0, kTypeInt32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto p = parserFor(c.source);
    ASSERT_EQ(p->nextToken(), 0);
    ParsedNumber value;
    EXPECT_EQ(c.hex ? p->hexValue(value) : p->decimalValue(value), c.result);
    if (c.result == 0) {
      EXPECT_EQ(value.type, c.type);
      // For 32-bit types just the low word is compared; the wider types need the full value.
      EXPECT_EQ(value.type == kTypeInt32 || value.type == kTypeUInt32 ? value.lowWord() : value.value, c.value);
    }
  }
}

}  // namespace
