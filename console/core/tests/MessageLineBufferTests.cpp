#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/core/ConsoleEventQueue.h"
#include "console/core/FrameMessageManager.h"
#include "console/core/MessageLineBuffer.h"

namespace {

std::vector<std::string> allLines(MessageLineBuffer& buffer) {
  buffer.lock();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < buffer.lineCount(); ++i) lines.push_back(buffer.lineAt(i));
  buffer.unlock();
  return lines;
}

std::size_t countOf(const std::vector<ConsoleEvent>& events, int id) {
  std::size_t n = 0;
  for (const ConsoleEvent& event : events) n += event.id == id ? 1 : 0;
  return n;
}

struct WrapCase {
  const char* name;
  std::vector<std::string> texts;  // one addText call each
  std::vector<std::string> lines;  // the last one is the open current line
};

const std::string k134(134, 'a');
const std::string k135(135, 'a');

class MessageLineBufferWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(MessageLineBufferWrap, LinesAfterAdding) {
  MessageLineBuffer buffer;
  for (const std::string& text : GetParam().texts) buffer.addText(text);
  EXPECT_EQ(allLines(buffer), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageLineBufferWrap,
                         testing::Values(WrapCase{"Empty", {}, {""}}, WrapCase{"EmptyText", {""}, {""}},
                                         WrapCase{"ContinuesThenCloses", {"abc", "def\n"}, {"abcdef", ""}},
                                         WrapCase{"BreaksSplitLines", {"a\nb\n\nc"}, {"a", "b", "", "c"}},
                                         WrapCase{"LoneBreak", {"\n"}, {"", ""}},
                                         WrapCase{"LongTextCutAtWidth",
                                                  {std::string(300, 'x')},
                                                  {std::string(135, 'x'), std::string(135, 'x'), std::string(30, 'x')}},
                                         // The break lies at the room boundary: the cut closes the full line and the
                                         // break then closes an empty one.
                                         WrapCase{"FullLineThenBreakInOneCall", {k135 + "\n"}, {k135, "", ""}},
                                         WrapCase{"ExactFitStaysOpen", {k135}, {k135}},
                                         WrapCase{"FullOpenLineThenBreak", {k135, "\n"}, {k135, "", ""}},
                                         WrapCase{"FullOpenLineThenText", {k135, "b"}, {k135, "b"}},
                                         WrapCase{"BreakInsideRoom", {k134 + "\nx"}, {k134, "x"}},
                                         WrapCase{"CutAfterPartialLine", {k134, "bc\n"}, {k134 + "b", "c", ""}},
                                         // Bytes above 0x7F are text like any other.
                                         WrapCase{"HighBytes", {"\xE9t\xE9\n"}, {"\xE9t\xE9", ""}}),
                         [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(MessageLineBuffer, ReadCursorTakesCompleteLinesOnly) {
  MessageLineBuffer buffer;
  buffer.addText("one\ntwo\nthr");
  bool complete = false;
  EXPECT_EQ(buffer.nextLine(complete), "one");
  EXPECT_TRUE(complete);
  EXPECT_EQ(buffer.nextLine(complete), "two");
  EXPECT_TRUE(complete);
  // The open line is offered but the cursor stays on it.
  EXPECT_EQ(buffer.nextLine(complete), "thr");
  EXPECT_FALSE(complete);
  buffer.addText("ee\n");
  EXPECT_EQ(buffer.nextLine(complete), "three");
  EXPECT_TRUE(complete);
  EXPECT_EQ(buffer.nextLine(complete), "");
  EXPECT_FALSE(complete);
}

TEST(MessageLineBuffer, LineAtMovesTheCursorAndIsEmptyBeyondTheEnd) {
  MessageLineBuffer buffer;
  buffer.addText("a\nb\nc");
  EXPECT_EQ(buffer.lineAt(1), "b");
  EXPECT_EQ(buffer.readCursor(), 1U);
  EXPECT_EQ(buffer.lineAt(3), "");
  EXPECT_EQ(buffer.lineAt(99), "");
  EXPECT_EQ(buffer.readCursor(), 1U);
  bool complete = false;
  EXPECT_EQ(buffer.nextLine(complete), "b");
  EXPECT_TRUE(complete);
}

TEST(MessageLineBuffer, ClearLeavesOneEmptyLine) {
  MessageLineBuffer buffer;
  buffer.addText("a\nb\nc");
  buffer.lineAt(2);
  buffer.clear();
  EXPECT_EQ(allLines(buffer), std::vector<std::string>{""});
  EXPECT_EQ(buffer.readCursor(), 0U);
  // A holder of the lock may clear (the lock is recursive).
  buffer.lock();
  buffer.clear();
  buffer.unlock();
  EXPECT_EQ(buffer.lineCount(), 1U);
}

// The owner hears of every dropped line; the manager turns each into display 2002.
TEST(MessageLineBuffer, KeepsTheLast242LinesAndReportsEachDrop) {
  ConsoleEventQueue router;
  FrameMessageManager owner(nullptr, 3, &router, nullptr);
  MessageLineBuffer& buffer = *owner.lineBuffer();
  for (int i = 0; i < 241; ++i) buffer.addText("l" + std::to_string(i) + "\n");
  EXPECT_EQ(buffer.lineCount(), 242U);
  EXPECT_EQ(router.size(), 0U);

  buffer.addText("l241\n");  // the 243rd line
  EXPECT_EQ(buffer.lineCount(), 242U);
  EXPECT_EQ(countOf(router.takeAll(), EVT_TRIM_SESSION_WINDOW), 1U);
  EXPECT_EQ(buffer.lineAt(0), "l1");

  // One call that adds many lines reports every one of them.
  std::string many;
  for (int i = 242; i < 300; ++i) many += "l" + std::to_string(i) + "\n";
  buffer.addText(many);
  const std::vector<ConsoleEvent> events = router.takeAll();
  EXPECT_EQ(countOf(events, EVT_TRIM_SESSION_WINDOW), 58U);
  for (const ConsoleEvent& event : events) EXPECT_EQ(event.sessionId, 3);
  const std::vector<std::string> lines = allLines(buffer);
  ASSERT_EQ(lines.size(), 242U);
  EXPECT_EQ(lines.front(), "l59");
  EXPECT_EQ(lines[240], "l299");
  EXPECT_EQ(lines.back(), "");
}

TEST(MessageLineBuffer, CursorOnTheOldestLineMovesOnWhenItIsDropped) {
  MessageLineBuffer buffer;
  for (int i = 0; i < 241; ++i) buffer.addText("l" + std::to_string(i) + "\n");
  bool complete = false;
  EXPECT_EQ(buffer.nextLine(complete), "l0");  // cursor now on l1
  buffer.addText("x\n");                       // drops l0: the cursor stays on l1
  EXPECT_EQ(buffer.nextLine(complete), "l1");
  buffer.addText("y\ny\n");  // drops l1 and l2: the cursor (on l2) moves to l3
  EXPECT_EQ(buffer.nextLine(complete), "l3");
  EXPECT_TRUE(complete);
}

// A writer adds while a reader takes lines: the reader sees complete lines in
// order, skipping only those dropped before it got to them.
TEST(MessageLineBuffer, ReaderAndWriterOnTwoThreads) {
  MessageLineBuffer buffer;
  constexpr int kLines = 3000;
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) buffer.addText("line " + std::to_string(i) + "\n");
  });
  std::vector<int> seen;
  while (seen.empty() || seen.back() != kLines - 1) {
    bool complete = false;
    const std::string line = buffer.nextLine(complete);
    if (!complete) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(line.rfind("line ", 0), 0U) << line;
    seen.push_back(std::stoi(line.substr(5)));
  }
  writer.join();
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
  EXPECT_LE(buffer.lineCount(), MessageLineBuffer::kMaxLines);
}

}  // namespace
