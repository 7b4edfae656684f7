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
  int last = MessageWindowText::kConsoleSender;
  std::string window;
  for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
           {1, "a\n"}, {1, "b\n"}, {1, "c\n"}, {2, "d\n"}, {-2, "console"}, {-2, " more"}, {2, "e"}})
    window += MessageWindowText::globalText(last, id, text);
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
    config.environmentPaths.push_back((dir / "scripts").string());
    std::ofstream(dir / "scripts" / "list.qx", std::ios::binary) << "line 1\r\nline 2\n\nlast";
    std::ofstream(dir / "outside.qx", std::ios::binary) << "secret\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  ConsoleConfig config;
  FileFinder finder{config};
  ScriptDropReader reader{finder};
};

TEST_F(ScriptDropReaderTest, NameOnTheSearchPathIsListed) {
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

// The session window's model: each edit says which characters go and what follows,
// and applying the edits to a plain text gives what the window would show.
TEST(SessionWindowLines, EditsKeepTheTextTheWindowShows) {
  SessionWindowLines lines;
  std::string shown;
  auto apply = [&](const SessionWindowLines::Edit& edit) {
    ASSERT_LE(edit.from, edit.to);
    ASSERT_LE(edit.to, shown.size());
    shown.erase(edit.from, edit.to - edit.from);
    shown += edit.text;
    EXPECT_EQ(lines.size(), shown.size());
  };
  apply(lines.takeLines({}, "progress 10%"));
  EXPECT_EQ(shown, "progress 10%");
  apply(lines.takeLines({"progress 10%\rprogress 20%", "next"}, "open"));
  EXPECT_EQ(shown, "progress 20%\nnext\nopen");
  EXPECT_TRUE(lines.takeLines({}, "open").empty());  // nothing new: no edit
  apply(lines.overwriteLast("+\rOP"));
  EXPECT_EQ(shown, "progress 20%\nnext\nOPen+");
  apply(lines.dropFirst());
  EXPECT_EQ(shown, "next\nOPen+");
  apply(lines.dropFirst());
  apply(lines.dropFirst());  // the open line alone goes whole
  EXPECT_EQ(shown, "");
  EXPECT_EQ(lines.completeLines(), 0U);

  shown = lines.reset({"a", "b\rB", "c"});
  EXPECT_EQ(shown, "a\nB\nc");
  EXPECT_EQ(lines.completeLines(), 2U);
  EXPECT_EQ(lines.lastLine(), "c");
  apply(lines.takeLines({"c done"}, ""));
  EXPECT_EQ(shown, "a\nB\nc done\n");
}
