/*
 * Covers what lies behind the console's prompt: the history of entered lines and its file, recall
 * with the up and down keys, the rule for accepted commands, and name completion. The history
 * holds a position that previous() and next() move; recall does not own a history but gets its
 * steps through a function passed in. Completion likewise asks its question through a function, so
 * both can be tested without a window. The file tests work in a temporary folder of their own and
 * compare exact bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/core/PromptCompletion.h"
#include "console/core/PromptHistory.h"
#include "console/core/PromptRecall.h"
#include "console/core/PromptRule.h"

namespace {

std::vector<std::string> linesOf(const PromptHistory& history) {
  return {history.lines().begin(), history.lines().end()};
}

// Lines go through add(), so trimming, the check for repeats and the size limit apply here too,
// and the empty head comes first.
PromptHistory historyOf(const std::vector<std::string>& lines) {
  PromptHistory history;
  for (const auto& line : lines) history.add(line);
  return history;
}

TEST(PromptHistory, StartsWithOneEmptyLine) {
  PromptHistory history;
  EXPECT_EQ(linesOf(history), (std::vector<std::string>{""}));
}

// Trailing blanks go before the comparison, and the comparison is with the newest line alone. The
// first "" is therefore stored after "run a.qx", although the head is empty too, and the second is
// dropped.
TEST(PromptHistory, AddDropsTrailingBlanksAndRepeats) {
  PromptHistory history = historyOf({"run a.qx", "run a.qx  ", "", "", "d=2\t", "d=2"});
  EXPECT_EQ(linesOf(history), (std::vector<std::string>{"", "run a.qx", "", "d=2"}));
}

// With the empty head, 202 lines pass through; the head and "run 1" fall out at the front.
TEST(PromptHistory, KeepsTheNewest200Lines) {
  PromptHistory history;
  for (int i = 1; i <= 201; ++i) history.add("run " + std::to_string(i));
  ASSERT_EQ(history.size(), PromptHistory::kMaxLines);
  EXPECT_EQ(history.lines().front(), "run 2");
  EXPECT_EQ(history.lines().back(), "run 201");
}

// The lines are "", "a" and "b". The wrapped flag belongs to the very step that jumps from one end
// to the other, and the step after it is an ordinary one again.
TEST(PromptHistory, StepsWrapThroughBothEnds) {
  PromptHistory history = historyOf({"a", "b"});
  // Back from the reset position: newest first, then the wrap past the oldest.
  EXPECT_EQ(history.previous().line, "b");
  EXPECT_EQ(history.previous().line, "a");
  EXPECT_EQ(history.previous().line, "");
  const PromptHistoryStep wrapped = history.previous();
  EXPECT_TRUE(wrapped.wrapped);
  EXPECT_EQ(wrapped.line, "b");
  // Forward past the newest line wraps to the oldest.
  const PromptHistoryStep forward = history.next();
  EXPECT_TRUE(forward.wrapped);
  EXPECT_EQ(forward.line, "");
  EXPECT_FALSE(history.next().wrapped);
  // From the reset position forward lands on the oldest line.
  history.reset();
  EXPECT_EQ(history.next().line, "");
}

class PromptHistoryFile : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("zkv-history-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = dir / "history.qx";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Binary mode on both sides lets zero bytes and carriage returns through unchanged.
  std::string contents() const {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void write(const std::string& bytes) const {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
  }

  std::filesystem::path dir;
  std::filesystem::path path;
};

TEST_F(PromptHistoryFile, SavesEntriesAfterTheEmptyHead) {
  const PromptHistory history = historyOf({"run a.qx", "d=3", "rescan"});
  ASSERT_TRUE(history.save(path));
  // Each entry ends in a zero byte and a newline: 10 + 5 + 8 = 23 bytes. The length has to be
  // given, because a string built from the bare literal would stop at the first zero.
  EXPECT_EQ(contents(), std::string("run a.qx\0\nd=3\0\nrescan\0\n", 23));
}

// After 250 lines the empty head is long gone and the front is a real line. Saving must skip the
// first line just when it is the empty head, or "run 51.qx" would be lost.
TEST_F(PromptHistoryFile, RoundTripPast200KeepsTheOldestRealLine) {
  PromptHistory history;
  for (int i = 1; i <= 250; ++i) history.add("run " + std::to_string(i) + ".qx");
  ASSERT_EQ(history.lines().front(), "run 51.qx");
  ASSERT_TRUE(history.save(path));
  PromptHistory loaded;
  ASSERT_TRUE(loaded.load(path));
  // The empty head of the new history is pushed out by the 200 loaded lines.
  EXPECT_EQ(linesOf(loaded), linesOf(history));
}

TEST_F(PromptHistoryFile, ReadsLinesWithOrWithoutZeroBytes) {
  // The 33 bytes mix the line ends. Loading skips the empty line, which add() would have stored,
  // strips the blanks and the carriage return, and drops the second "rescan" as a repeat.
  write(std::string("run a.qx\0\nd=2\n\nrescan  \r\nrescan\0\n", 33));
  PromptHistory history;
  ASSERT_TRUE(history.load(path));
  EXPECT_EQ(linesOf(history), (std::vector<std::string>{"", "run a.qx", "d=2", "rescan"}));
}

TEST_F(PromptHistoryFile, MissingFileLeavesTheEmptyHead) {
  PromptHistory history;
  EXPECT_FALSE(history.load(dir / "none.qx"));
  EXPECT_EQ(linesOf(history), (std::vector<std::string>{""}));
  // Saving does not create a missing folder; it reports failure.
  EXPECT_FALSE(history.save(dir / "no-such-dir" / "history.qx"));
}

// A FIFO or a device at the history's path is neither read nor written: the open
// would wait for a writer (or a reader) that never comes.
TEST_F(PromptHistoryFile, OnlyARegularFileIsReadOrWritten) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  PromptHistory history = historyOf({"run a.qx"});
  EXPECT_FALSE(history.load(path));
  EXPECT_FALSE(history.save(path));
  EXPECT_EQ(linesOf(history), (std::vector<std::string>{"", "run a.qx"}));
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  // Opening this device would not block, but reading it would never reach an end.
  EXPECT_FALSE(history.load("/dev/zero"));
  EXPECT_FALSE(history.load(dir));
}

class PromptRecallTest : public testing::Test {
 protected:
  // The flag tells whether the text in the prompt came from recall: if so, one step back is taken;
  // if not, the text is a prefix to search for.
  std::string up(const std::string& text, bool recalled) {
    return PromptRecall::up(text, recalled, [this] { return history.previous(); });
  }
  std::string down() {
    return PromptRecall::down([this] { return history.next(); });
  }
  // With the empty head the order is "", "rescan", "run a.qx", "d=2", and the position starts past
  // the newest line.
  PromptHistory history = historyOf({"rescan", "run a.qx", "d=2"});
};

// "ru" passes over "d=2" and stops at "run a.qx". The next call starts from there, since the
// search has moved the history's own position.
TEST_F(PromptRecallTest, TypedTextSearchesBackThenRecallSteps) {
  EXPECT_EQ(up("ru", false), "run a.qx ");
  EXPECT_EQ(up("run a.qx ", true), "rescan ");
}

// No line starts with "xyz", so the search runs through the head and ends on the newest line,
// where the wrap lands.
TEST_F(PromptRecallTest, NoMatchShowsTheNewestLine) { EXPECT_EQ(up("xyz", false), "d=2 "); }

TEST_F(PromptRecallTest, EmptyTextMatchesTheNewestLine) { EXPECT_EQ(up("", false), "d=2 "); }

// Going up, the empty head stays empty and gets no blank, unlike going down.
TEST_F(PromptRecallTest, RecallPassesTheEmptyHeadThenWraps) {
  EXPECT_EQ(up("", true), "d=2 ");
  EXPECT_EQ(up("", true), "run a.qx ");
  EXPECT_EQ(up("", true), "rescan ");
  EXPECT_EQ(up("", true), "");
  EXPECT_EQ(up("", true), "d=2 ");
}

TEST_F(PromptRecallTest, DownAlwaysAppendsABlank) {
  EXPECT_EQ(down(), " ");  // the empty head line
  EXPECT_EQ(down(), "rescan ");
}

TEST_F(PromptRecallTest, LineEndingInBlankGetsNoSecondBlank) {
  // Stored lines never end in a blank, but a step may hand one over.
  EXPECT_EQ(PromptRecall::up("", true, [] { return PromptHistoryStep{"run a ", false}; }), "run a ");
}

struct RuleCase {
  const char* line;
  PromptVerdict verdict;
};

class PromptRuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(PromptRuleTable, Verdict) { EXPECT_EQ(PromptRule::check(GetParam().line), GetParam().verdict); }

// The start of the line is judged before the semicolon: "print(1); run a.qx" is an invalid
// command, while "run a.qx; run b.qx" starts well and fails on the character. Case and a leading
// blank count, and a semicolon at the very end is refused too.
INSTANTIATE_TEST_SUITE_P(Table, PromptRuleTable,
                         testing::Values(RuleCase{"run a.qx", PromptVerdict::Accepted},
                                         RuleCase{"rescan", PromptVerdict::Accepted},
                                         RuleCase{"rescan ()", PromptVerdict::Accepted},
                                         RuleCase{"d=3", PromptVerdict::Accepted},
                                         RuleCase{"print(1)", PromptVerdict::InvalidCommand},
                                         RuleCase{"Run a.qx", PromptVerdict::InvalidCommand},
                                         RuleCase{" run a.qx", PromptVerdict::InvalidCommand},
                                         RuleCase{"", PromptVerdict::InvalidCommand},
                                         RuleCase{"print(1); run a.qx", PromptVerdict::InvalidCommand},
                                         RuleCase{"run a.qx; run b.qx", PromptVerdict::InvalidCharacter},
                                         RuleCase{"d=2;", PromptVerdict::InvalidCharacter}));

TEST(PromptRule, RefusalTexts) {
  EXPECT_STREQ(PromptRule::refusalText(PromptVerdict::InvalidCommand), "ERROR - Invalid command");
  EXPECT_STREQ(PromptRule::refusalText(PromptVerdict::InvalidCharacter), "';' is an invalid character");
  // An accepted line gives an empty text, not a null pointer; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(PromptRule::refusalText(PromptVerdict::Accepted), "");
}

struct CompletionCase {
  const char* name;
  const char* text;
  const char* answer;
  const char* result;  // null: the text stays
  const char* asked;   // the word asked for; null: no question
};

class PromptCompletionTable : public testing::TestWithParam<CompletionCase> {};

TEST_P(PromptCompletionTable, NewText) {
  const CompletionCase& c = GetParam();
  std::string asked;
  // Kept apart from the word, so that a question about an empty word would not pass for no
  // question.
  bool askedAtAll = false;
  const auto result = PromptCompletion::complete(c.text, [&](const std::string& word) {
    askedAtAll = true;
    asked = word;
    return std::string(c.answer);
  });
  if (c.result == nullptr) {
    // The streamed part is evaluated on failure alone, which is when the optional does hold a
    // value.
    EXPECT_FALSE(result.has_value()) << *result;
  } else {
    EXPECT_EQ(result, std::optional<std::string>(c.result));
  }
  EXPECT_EQ(askedAtAll, c.asked != nullptr);
  if (c.asked != nullptr) {
    EXPECT_EQ(asked, c.asked);
  }
}

// The word is what follows the last semicolon, and a word that is empty or holds a blank or an
// escape character is not asked about. From the answer comes the name between the first blanks and
// the parenthesis: "void  print  (x)" gives "print(". Text before the word stays, so "x;Inq"
// becomes "x;Inquiry(". An answer with no blank before the name, or with no name at all, changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PromptCompletionTable,
    testing::Values(CompletionCase{"Prototype", "Inq", "int32 Inquiry(int dev, ...)", "Inquiry(", "Inq"},
                    CompletionCase{"AfterSemicolon", "x;Inq", "int32 Inquiry(int dev, ...)", "x;Inquiry(", "Inq"},
                    CompletionCase{"BlankAfterSemicolon", "x; Inq", "int32 Inquiry(int dev)", nullptr, nullptr},
                    CompletionCase{"BlankInWord", "run Inq", "int32 Inquiry(int dev)", nullptr, nullptr},
                    CompletionCase{"EmptyWord", "x;", "int32 Inquiry(int dev)", nullptr, nullptr},
                    CompletionCase{"EmptyAnswer", "Inq", "", nullptr, "Inq"},
                    CompletionCase{"NoBlankBeforeName", "Inq", "Inquiry(...)", nullptr, "Inq"},
                    CompletionCase{"NoParenthesis", "pr", "void print", "print(", "pr"},
                    CompletionCase{"BlanksBeforeParenthesis", "pr", "void  print  (x)", "print(", "pr"},
                    CompletionCase{"OnlyBlanks", "pr", "   (", nullptr, "pr"},
                    CompletionCase{"EscapeInWord", "a\x1b", "void ab()", nullptr, nullptr}),
    [](const auto& info) { return info.param.name; });

}  // namespace
