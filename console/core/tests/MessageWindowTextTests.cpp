/*
 * Pins down the text handling behind the console's windows: sender prefixes, carriage returns that
 * overwrite a line, the listing of a script dropped by name, and the session window's incremental
 * updates. The first tests call plain functions, where the last sender is the one state passed
 * from call to call. The drop tests build a small folder tree and read through a finder set up on
 * it. The session tests keep a second copy of the window, change it through updates alone and
 * compare it with the model's full text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/ConsoleConfig.h"
#include "config/FileFinder.h"
#include "console/core/MessageWindowText.h"
#include "console/core/ScriptDropReader.h"

namespace {

TEST(MessageWindowText, SenderPrefixOnlyWhenTheSenderChanges) {
  // In and out: globalText compares the id with this value and leaves the new sender in it, so one
  // variable has to serve the whole window.
  int last = MessageWindowText::kConsoleSender;
  std::string window;
  for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
           {1, "a\n"}, {1, "b\n"}, {1, "c\n"}, {2, "d\n"}, {-2, "console"}, {-2, " more"}, {2, "e"}})
    window += MessageWindowText::globalText(last, id, text);
  // Sender 1 is named once for three texts. The first console text gets a line of its own, the
  // second follows bare, and sender 2 is named again because the console spoke in between.
  EXPECT_EQ(window, "S1: a\nb\nc\nS2: d\n\nconsole\n moreS2: e");
  EXPECT_EQ(last, 2);
}

struct OverwriteCase {
  const char* name;
  const char* lastLine;
  const char* text;
  const char* result;
};

class MessageWindowOverwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(MessageWindowOverwrite, LastLine) {
  EXPECT_EQ(MessageWindowText::overwriteLine(GetParam().lastLine, GetParam().text), GetParam().result);
}

// A return goes back to the start of the line, and what follows replaces characters one for one,
// leaving a longer tail in place. Chain runs aaaa, bbaa, cbaa. In AppendsToLine the text first
// joins the old line, giving xab, and then Y replaces the x.
INSTANTIATE_TEST_SUITE_P(Table, MessageWindowOverwrite,
                         testing::Values(OverwriteCase{"Plain", "", "abc", "abc"},
                                         OverwriteCase{"ShorterOverwrite", "", "abcdef\rXY", "XYcdef"},
                                         OverwriteCase{"SameLength", "", "10%\r20%", "20%"},
                                         OverwriteCase{"LongerGrows", "", "ab\rXYZW", "XYZW"},
                                         OverwriteCase{"Chain", "", "aaaa\rbb\rc", "cbaa"},
                                         OverwriteCase{"EmptyPiecesDropped", "", "\r\rab\r\r", "ab"},
                                         OverwriteCase{"OnlyReturns", "old", "\r\r", "old"},
                                         OverwriteCase{"AppendsToLine", "x", "ab\rY", "Yab"},
                                         OverwriteCase{"HighBytes", "", "\xe9\xe9\xe9\r\xff", "\xff\xe9\xe9"}),
                         [](const auto& info) { return info.param.name; });

TEST(MessageWindowText, SessionWindowJoinsLinesWithReturnsApplied) {
  // The last element is the open line, so no newline follows it, and a single empty element gives
  // an empty window.
  EXPECT_EQ(MessageWindowText::sessionWindow({"one", "50%\r99%", "cur\rC"}), "one\n99%\nCur");
  EXPECT_EQ(MessageWindowText::sessionWindow({""}), "");
}

class ScriptDropReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zkv-drop-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "scripts");
    // The finder was built from config before SetUp ran, so it has to see a path added afterwards.
    config.environmentPaths.push_back((dir / "scripts").string());
    // Binary mode keeps the mixed line ends as written. The temporary stream closes at the end of
    // the statement, so the file is complete before the test reads it.
    std::ofstream(dir / "scripts" / "list.qx", std::ios::binary) << "line 1\r\nline 2\n\nlast";
    std::ofstream(dir / "outside.qx", std::ios::binary) << "secret\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  // Members are built in the order they are declared: config has to come before the finder, and
  // the finder before the reader.
  ConsoleConfig config;
  FileFinder finder{config};
  ScriptDropReader reader{finder};
};

TEST_F(ScriptDropReaderTest, NameOnTheSearchPathIsListed) {
  // The newline after the dropped name is not part of it. In the listing "\r\n" becomes "\n", and
  // the last line gains the newline it lacks in the file.
  const auto result = reader.read("list.qx\n");
  EXPECT_TRUE(result.accepted);
  EXPECT_EQ(result.text, "line 1\nline 2\n\nlast\n");
}

TEST_F(ScriptDropReaderTest, EmptyDropIsAcceptedAndShowsNothing) {
  const auto result = reader.read("  \n");
  EXPECT_TRUE(result.accepted);
  EXPECT_EQ(result.text, "");
}

TEST_F(ScriptDropReaderTest, PathsAndMissingFilesAreRefused) {
  // This file exists, and "../outside.qx" leads to it from the search folder, so a reader that
  // merely joined folder and name would list it.
  const std::string outside = (dir / "outside.qx").string();
  for (const std::string& dropped : {outside, std::string("../outside.qx"), std::string("scripts/list.qx"),
                                     std::string("..\\outside.qx"), std::string(".."), std::string("none.qx"),
                                     std::string("scripts")}) {
    const auto result = reader.read(dropped);
    EXPECT_FALSE(result.accepted) << dropped;
    EXPECT_EQ(result.text, "") << dropped;
  }
}

}  // namespace

// The session window's model: an update says which characters of the window go and
// what follows; applied to a plain text it gives what the model holds, however many
// operations it gathers.
class SessionWindowLinesTest : public testing::Test {
 protected:
  // Replays the pending update on the copy. ASSERT needs a void function and on failure leaves
  // this one alone, so the calling test carries on.
  void apply() {
    const SessionWindowLines::Update update = lines.takeUpdate();
    if (update.replaceAll) {
      shown.clear();
    } else {
      ASSERT_EQ(update.shown, shown.size());
      ASSERT_LE(update.keep, update.shown);
      ASSERT_LE(update.dropFront, update.keep);
      // Both counts refer to the old text, so the tail goes before the front. With "ab\ncd", keep
      // 4 and dropFront 3, the copy becomes "ab\nc" and then "c". The other way round, "cd" would
      // be left and erase(4) would throw.
      shown.erase(update.keep);
      shown.erase(0, update.dropFront);
    }
    shown += update.text;
    EXPECT_FALSE(lines.pending());
    EXPECT_EQ(shown, lines.text());
    EXPECT_EQ(lines.size(), shown.size());
  }

  SessionWindowLines lines;
  std::string shown;
};

TEST_F(SessionWindowLinesTest, EachOperationAppliedOnItsOwn) {
  lines.takeLines({}, "progress 10%");
  apply();
  EXPECT_EQ(shown, "progress 10%");
  // Complete lines take the place of the open line rather than being appended to it, so "progress
  // 10%" does not show twice.
  lines.takeLines({"progress 10%\rprogress 20%", "next"}, "open");
  apply();
  EXPECT_EQ(shown, "progress 20%\nnext\nopen");
  lines.takeLines({}, "open");  // nothing new: nothing to do
  EXPECT_FALSE(lines.pending());
  lines.overwriteLast("+\rOP");
  apply();
  EXPECT_EQ(shown, "progress 20%\nnext\nOPen+");
  lines.dropFirst();
  apply();
  EXPECT_EQ(shown, "next\nOPen+");
  lines.dropFirst();
  lines.dropFirst();  // the open line alone goes whole
  apply();
  EXPECT_EQ(shown, "");
  EXPECT_EQ(lines.completeLines(), 0U);

  lines.reset({"a", "b\rB", "c"});
  apply();
  EXPECT_EQ(shown, "a\nB\nc");
  EXPECT_EQ(lines.completeLines(), 2U);
  EXPECT_EQ(lines.lastLine(), "c");
  lines.takeLines({"c done"}, "");
  apply();
  EXPECT_EQ(shown, "a\nB\nc done\n");
  lines.clear();
  EXPECT_TRUE(lines.pending());
  apply();
  EXPECT_EQ(shown, "");
}

// One script of operations, the window brought along after every `every` of them:
// each rhythm ends with the same text, trims of lines the window never got included.
TEST_F(SessionWindowLinesTest, BatchesOfAnySizeGiveTheSameWindow) {
  // Set by the run with every = 1, which therefore has to stay first in the list.
  std::string expected;
  for (const int every : {1, 2, 3, 5, 8, 1000}) {
    SCOPED_TRACE(every);
    lines = SessionWindowLines();
    shown.clear();
    int done = 0;
    // The whole script has fewer than 1000 steps, so the last rhythm gathers everything into the
    // single apply after the loop.
    auto step = [&] {
      if (++done % every == 0) apply();
    };
    for (int i = 0; i < 40; ++i) {
      lines.takeLines({}, "step " + std::to_string(i));
      step();
      lines.overwriteLast("\rSTEP");
      step();
      lines.takeLines({"step " + std::to_string(i) + " done", "extra\rEXTRA"}, "");
      step();
      // A window of six complete lines at most.
      while (lines.completeLines() > 6) {
        lines.dropFirst();
        step();
      }
      if (i % 13 == 12) {
        // Everything goes: the complete lines, then the open line alone, then nothing.
        lines.takeLines({}, "tail");
        step();
        // Six drops take the complete lines, the seventh takes "tail", and the eighth meets an
        // empty window.
        for (int drop = 0; drop < 8; ++drop) {
          lines.dropFirst();
          step();
        }
        EXPECT_EQ(lines.size(), 0U);
      }
    }
    apply();
    if (every == 1) expected = shown;
    EXPECT_EQ(shown, expected);
  }
  // The last emptying comes at i = 38, so the two lines of i = 39 are all that is left.
  EXPECT_TRUE(expected.ends_with("step 39 done\nEXTRA\n")) << expected;
}
