// The debugger's decisions without a window: when a script stops, what the
// breakpoint commands paint, Find and Find Next, and the watch grid's rows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/core/DebugStepper.h"
#include "console/core/TextFinder.h"
#include "console/core/WatchRowModel.h"

namespace {

// ---------------------------------------------------------------------------------
// The stop rule

enum class Breakpoint { None, Enabled, Disabled };

// One row of the stop table: the state to build before a line is reported and the decision
// expected for it. The name becomes part of the test's name, so it must be unique and hold just
// letters, digits and underscores.
struct StopCase {
  const char* name;
  // A plain integer, so a row can also pass a code that is no mode, such as 4.
  std::int32_t stepMode;
  int depthAtLastStop;  // set by a stop at this depth first
  int depth;            // the call depth when the line is reported
  Breakpoint breakpoint;
  // Zero reports an ordinary line. The rows with 1 and with 2 both expect a stop in Run mode, so
  // any change here must keep treating 2 like 1.
  int flag;
  bool stops;
};

class StopRule : public testing::TestWithParam<StopCase> {};

TEST_P(StopRule, Decides) {
  const StopCase& c = GetParam();
  DebugStepper stepper;
  // A stop at the given depth sets the depth at the last stop.
  for (int i = 0; i < c.depthAtLastStop; ++i) stepper.callEntered();
  // Step Into stops at any depth, so this first report stops whatever the row says. The checks are
  // fatal because the second report means nothing without this depth.
  stepper.command(DEBUG_STEP_INTO);
  ASSERT_TRUE(stepper.lineReached("/s/Main.qx", 0, 0).stop);
  ASSERT_EQ(stepper.depthAtLastStop(), c.depthAtLastStop);
  while (stepper.callDepth() < c.depth) stepper.callEntered();
  while (stepper.callDepth() > c.depth) stepper.callReturned();
  // The breakpoint must exist before it can be disabled. The toggle, the disable and the report
  // below spell the path in different case and must still meet in one table entry.
  if (c.breakpoint != Breakpoint::None) stepper.breakpoints().toggle("/s/main.qx", 7);
  if (c.breakpoint == Breakpoint::Disabled) stepper.breakpoints().disable("/s/MAIN.qx", 7);
  // Given after the setup stop, so that the second report is judged by the row's mode and not by
  // the Step Into used above.
  stepper.command(c.stepMode);

  const DebugStepper::Decision decision = stepper.lineReached("/S/Main.QX", 7, c.flag);
  EXPECT_EQ(decision.stop, c.stops);
  EXPECT_EQ(stepper.currentFile(), "/s/main.qx");
  // A line that is passed over must leave the remembered depth alone. In OverNotInCallee the
  // report at depth 2 keeps it at 1; were it raised to 2, Step Over would go on to stop inside the
  // callee.
  EXPECT_EQ(stepper.depthAtLastStop(), c.stops ? c.depth : c.depthAtLastStop);
}

// The lambda after the table names each test from its row, so a failure reads as the rule it
// breaks, such as OverNotInCallee, instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Table, StopRule,
    testing::Values(
        // Run: only breakpoints and directives.
        StopCase{"RunPlainLine", DEBUG_RUN, 0, 0, Breakpoint::None, 0, false},
        StopCase{"RunEnabledBreakpoint", DEBUG_RUN, 0, 0, Breakpoint::Enabled, 0, true},
        StopCase{"RunDisabledBreakpoint", DEBUG_RUN, 0, 0, Breakpoint::Disabled, 0, false},
        StopCase{"RunDirective", DEBUG_RUN, 0, 0, Breakpoint::None, 1, true},
        StopCase{"RunDirectiveOnDisabledBreakpoint", DEBUG_RUN, 0, 0, Breakpoint::Disabled, 1, true},
        StopCase{"RunOtherFlagStops", DEBUG_RUN, 0, 0, Breakpoint::None, 2, true},
        StopCase{"TerminateAsRun", DEBUG_TERMINATE, 1, 3, Breakpoint::None, 0, false},
        // Step Over: the same or a calling function.
        StopCase{"OverSameDepth", DEBUG_STEP_OVER, 1, 1, Breakpoint::None, 0, true},
        StopCase{"OverCaller", DEBUG_STEP_OVER, 2, 1, Breakpoint::None, 0, true},
        StopCase{"OverNotInCallee", DEBUG_STEP_OVER, 1, 2, Breakpoint::None, 0, false},
        StopCase{"OverCalleeBreakpoint", DEBUG_STEP_OVER, 1, 2, Breakpoint::Enabled, 0, true},
        StopCase{"OverCalleeDisabled", DEBUG_STEP_OVER, 1, 2, Breakpoint::Disabled, 0, false},
        StopCase{"OverCalleeDirective", DEBUG_STEP_OVER, 1, 2, Breakpoint::None, 1, true},
        // Step Into: every line.
        StopCase{"IntoCallee", DEBUG_STEP_INTO, 0, 1, Breakpoint::None, 0, true},
        StopCase{"IntoCaller", DEBUG_STEP_INTO, 2, 0, Breakpoint::Disabled, 0, true},
        // Step Out: only below the depth of the last stop.
        StopCase{"OutSameDepth", DEBUG_STEP_OUT, 1, 1, Breakpoint::None, 0, false},
        StopCase{"OutDeeper", DEBUG_STEP_OUT, 1, 2, Breakpoint::None, 0, false},
        StopCase{"OutReturned", DEBUG_STEP_OUT, 1, 0, Breakpoint::None, 0, true},
        StopCase{"OutNegativeDepth", DEBUG_STEP_OUT, 0, -1, Breakpoint::None, 0, true},
        StopCase{"OutBreakpointDeeper", DEBUG_STEP_OUT, 1, 2, Breakpoint::Enabled, 0, true},
        // Code 4 is no mode: as run.
        StopCase{"UnusedCode", 4, 0, 0, Breakpoint::None, 0, false}),
    [](const auto& info) { return info.param.name; });

// The engine reports a directive's line first as an ordinary line, then with the
// flag: stepping, or a breakpoint on that line, stops twice there.
TEST(DebugStepper, DirectiveLineStopsTwiceWhenSteppingOrWithABreakpoint) {
  // The command is given again after the first stop, as the user's answer to it, so both reports
  // are judged in Step Into.
  DebugStepper stepping;
  stepping.command(DEBUG_STEP_INTO);
  EXPECT_TRUE(stepping.lineReached("a.qx", 4, 0).stop);
  stepping.command(DEBUG_STEP_INTO);
  EXPECT_TRUE(stepping.lineReached("a.qx", 4, 1).stop);

  DebugStepper running;
  running.breakpoints().toggle("a.qx", 4);
  EXPECT_TRUE(running.lineReached("a.qx", 4, 0).stop);
  running.command(DEBUG_RUN);
  EXPECT_TRUE(running.lineReached("a.qx", 4, 1).stop);

  // Without a command a new stepper behaves as in Run: the unflagged report passes and the flagged
  // one stops, which makes one stop for the directive.
  DebugStepper plain;
  EXPECT_FALSE(plain.lineReached("a.qx", 4, 0).stop);
  EXPECT_TRUE(plain.lineReached("a.qx", 4, 1).stop);
}

// Opening the file takes both a flagged report and a file the breakpoint table does not know. The
// first report meets both conditions, the second finds an entry, and the third has no entry but
// carries flag 0.
TEST(DebugStepper, DirectiveOpensItsFileOnlyWithoutATableEntry) {
  DebugStepper stepper;
  EXPECT_TRUE(stepper.lineReached("/t/D.qx", 2, 1).openFile);
  stepper.breakpoints().toggle("/t/d.qx", 9);
  stepper.breakpoints().toggle("/t/d.qx", 9);  // removed again: the entry stays
  // The entry was made as /t/d.qx and is found for /T/d.qx, because the lookup ignores case.
  EXPECT_FALSE(stepper.lineReached("/T/d.qx", 2, 1).openFile);
  EXPECT_FALSE(stepper.lineReached("/t/e.qx", 2, 0).openFile);
}

// ---------------------------------------------------------------------------------
// Breakpoint commands

TEST(BreakpointTable, ToggleDisableAndTheMarkersTheyPaint) {
  // Each command returns the marker to paint on the line, or nullopt when there is nothing to
  // repaint. The line goes through none, enabled, disabled, enabled and none again.
  BreakpointTable table;
  EXPECT_EQ(table.markerOf("f.qx", 3), MARKER_NONE);
  EXPECT_EQ(table.disable("f.qx", 3), std::nullopt) << "no breakpoint: nothing happens";
  EXPECT_EQ(table.toggle("F.qx", 3), MARKER_BREAKPOINT);
  EXPECT_TRUE(table.stopsAt("f.QX", 3));
  EXPECT_EQ(table.disable("f.qx", 3), MARKER_DISABLED);
  EXPECT_FALSE(table.stopsAt("f.qx", 3));
  // Toggling a disabled breakpoint enables it instead of removing it.
  EXPECT_EQ(table.toggle("f.qx", 3), MARKER_BREAKPOINT);
  // Toggle removes a breakpoint only while it is enabled, so a disabled one takes two toggles to
  // go.
  EXPECT_EQ(table.toggle("f.qx", 3), MARKER_NONE);
  EXPECT_EQ(table.markerOf("f.qx", 3), MARKER_NONE);
}

TEST(BreakpointTable, DisableAllAndClearAllPaintEveryBreakpoint) {
  BreakpointTable table;
  table.toggle("a.qx", 1);
  table.toggle("b.qx", 5);
  table.toggle("b.qx", 2);
  table.disable("b.qx", 2);
  using Paint = BreakpointTable::Paint;
  EXPECT_EQ(table.disableAll(), (std::vector<Paint>{{"a.qx", 1, MARKER_DISABLED},
                                                     {"b.qx", 2, MARKER_DISABLED},
                                                     {"b.qx", 5, MARKER_DISABLED}}));
  // Disabling keeps the breakpoints in the table, which is why Clear All below still has three
  // lines to repaint.
  EXPECT_FALSE(table.stopsAt("a.qx", 1));
  EXPECT_EQ(table.clearAll(),
            (std::vector<Paint>{{"a.qx", 1, MARKER_NONE}, {"b.qx", 2, MARKER_NONE}, {"b.qx", 5, MARKER_NONE}}));
  EXPECT_EQ(table.markerOf("b.qx", 5), MARKER_NONE);
  EXPECT_TRUE(table.clearAll().empty());
}

// A run command holds the path as a quoted string, so backslashes and quotes in it are escaped.
// Without that, the quote in the last path would end the string and quit(1) would run as a
// command.
TEST(DebuggerPaths, LowerCaseKeysAndQuotedRunCommands) {
  EXPECT_EQ(lowerCasedPath("/Tmp/Mixed Case/ABC.qx"), "/tmp/mixed case/abc.qx");
  // The hex escape ends at the dot, so the path starts with the single byte 0xC4.
  EXPECT_EQ(lowerCasedPath("\xC4.QX"), "\xC4.qx") << "bytes above 0x7F keep their value";
  EXPECT_EQ(runCommandFor("/tmp/My Dir/S.qx"), "run \"/tmp/My Dir/S.qx\";");
  EXPECT_EQ(runCommandFor("C:\\s\\a.qx"), "run \"C:\\\\s\\\\a.qx\";");
  EXPECT_EQ(runCommandFor("/tmp/a\";quit(1);\".qx"), "run \"/tmp/a\\\";quit(1);\\\".qx\";");
}

// ---------------------------------------------------------------------------------
// Find

TEST(TextFinder, FindNextSkipsOverlapsAndStartsAgainAfterAFailure) {
  // The letters a stand at 0 to 3 and 7 to 9, the b at 5. Every search starts at a position plus
  // the length of the text: 0 + 2 finds 2, then 2 + 2 finds 7, then 7 + 2 leaves a single a and
  // fails.
  const std::string text = "aaaa b aaa";
  TextFinder finder;
  // A new search starts the length of the search text past the caret.
  EXPECT_EQ(finder.find(text, "aa", 0), 2);
  EXPECT_EQ(finder.findNext(text), 7) << "the match at 3 overlaps the one at 2";
  EXPECT_EQ(finder.findNext(text), TextFinder::kNotFound);
  EXPECT_EQ(finder.lastFound(), TextFinder::kNotFound);
  // After the failure, Find Next starts again near the beginning (at -1 + length).
  EXPECT_EQ(finder.findNext(text), 1);
  // The search starts at 5 + 1, so the b right at the caret is not found.
  EXPECT_EQ(finder.find(text, "b", 5), TextFinder::kNotFound);
  EXPECT_EQ(finder.find(text, "A", 0), TextFinder::kNotFound) << "the search keeps case";
  // An empty text adds no length and matches where the search starts, at 3 + 0.
  EXPECT_EQ(finder.find(text, "", 3), 3);
  EXPECT_EQ(finder.find(text, "aaa", 50), TextFinder::kNotFound) << "a caret past the end finds nothing";
}

// ---------------------------------------------------------------------------------
// Watch rows

class WatchRows : public testing::Test {
 protected:
  // Plays the engine for the model. It keeps two failures apart: an unknown name is reached but
  // has no record, while an unreachable session is not reached at all. The lambda holds the
  // fixture's pointer, so later changes to values or reachable show in the next read.
  WatchRowModel::Reader reader() {
    return [this](const std::string& name, std::int32_t mode) {
      ++reads;
      WatchRowModel::Read read;
      read.reached = reachable;
      const auto found = values.find(name);
      if (reachable && found != values.end()) {
        // The hex text is the same for every name and fits count, whose 31 is 0x1f.
        DisplayRecord record{name, mode == WatchRowModel::kDisplayHex ? "0x1f" : found->second, "uint32", "1"};
        read.record = record;
      }
      return read;
    };
  }
  std::vector<std::string> names(const WatchRowModel& model) {
    std::vector<std::string> out;
    for (const WatchRow& row : model.rows()) out.push_back(row.name);
    return out;
  }

  std::map<std::string, std::string> values{{"count", "31"}, {"n", "7"}};
  bool reachable = true;
  // Counts the reader's calls, so a test can show that a step read nothing.
  int reads = 0;
};

// Naming the last row reads its value and appends an empty row, so there is a place for the next
// name. A name the engine does not know stays in its row with placeholder texts and can still be
// edited.
TEST_F(WatchRows, TypingIntoTheLastRowAddsAnEmptyOne) {
  WatchRowModel model;
  ASSERT_EQ(model.rows().size(), 1U);
  EXPECT_TRUE(model.rows()[0].nameEditable);
  EXPECT_FALSE(model.rows()[0].valueEditable);
  model.nameChanged(0, "count", reader());
  ASSERT_EQ(model.rows().size(), 2U);
  EXPECT_EQ(model.rows()[0], (WatchRow{"count", "31", "uint32", "1", true, true}));
  EXPECT_EQ(model.rows()[1], (WatchRow{}));
  // An earlier row takes another name without a new row.
  model.nameChanged(0, "missing", reader());
  ASSERT_EQ(model.rows().size(), 2U);
  EXPECT_EQ(model.rows()[0], (WatchRow{"missing", "no value", "no type", "0", true, true}));
}

TEST_F(WatchRows, EmptyingANameDeletesItsRowButNeverTheOnlyOne) {
  WatchRowModel model;
  model.nameChanged(0, "count", reader());
  model.nameChanged(1, "n", reader());
  ASSERT_EQ(names(model), (std::vector<std::string>{"count", "n", ""}));
  model.nameChanged(0, "", reader());
  EXPECT_EQ(names(model), (std::vector<std::string>{"n", ""}));
  model.nameChanged(1, "", reader());
  // The empty last row went in the step before, so n is now the only row. It loses its name but
  // stays, still showing 7.
  model.nameChanged(0, "", reader());
  ASSERT_EQ(model.rows().size(), 1U);
  // The only row keeps its texts.
  EXPECT_EQ(model.rows()[0].value, "7");
  EXPECT_EQ(model.rows()[0].name, "");
}

// Read-only locks names and values alike. Editable unlocks them again, except the value of the
// last row, which has no variable to write to.
TEST_F(WatchRows, EditableStateAndValueWrites) {
  WatchRowModel model;
  model.nameChanged(0, "count", reader());
  model.setReadOnly();
  EXPECT_TRUE(model.readOnly());
  for (const WatchRow& row : model.rows()) EXPECT_FALSE(row.nameEditable || row.valueEditable);
  model.setEditable();
  EXPECT_TRUE(model.rows()[0].valueEditable && model.rows()[0].nameEditable);
  EXPECT_TRUE(model.rows()[1].nameEditable);
  EXPECT_FALSE(model.rows()[1].valueEditable) << "the last row's value stays read-only";

  std::vector<std::string> written;
  // Stores 99 for whatever text arrives, so the final check can tell a value read back after the
  // write from the typed 0x63 merely echoed.
  auto write = [&](const std::string& name, const std::string& text) {
    written.push_back(name + "=" + text);
    values[name] = "99";
  };
  model.valueChanged(0, "", write, reader());
  EXPECT_TRUE(written.empty()) << "an empty text is not written";
  model.valueChanged(0, "0x63", write, reader());
  EXPECT_EQ(written, (std::vector<std::string>{"count=0x63"}));
  EXPECT_EQ(model.rows()[0].value, "99") << "the row shows what the engine now holds";
}

TEST_F(WatchRows, DisplayModeWaitsForTheNextRefreshWhileReadOnly) {
  WatchRowModel model;
  model.nameChanged(0, "count", reader());
  EXPECT_EQ(model.displayMode(), WatchRowModel::kDisplayDecimal);
  model.setReadOnly();
  // Taken after the name's own read, so any further count comes from the mode change.
  const int before = reads;
  model.setDisplayMode(WatchRowModel::kDisplayHex, reader());
  EXPECT_EQ(reads, before) << "nothing is read while the script runs";
  EXPECT_EQ(model.rows()[0].value, "31");
  model.setEditable();
  // Editable alone takes no reader and so cannot fetch the new text; the refresh reads with the
  // mode kept from before.
  model.refresh(reader());
  EXPECT_EQ(model.rows()[0].value, "0x1f");
  model.setDisplayMode(WatchRowModel::kDisplayDecimal, reader());
  EXPECT_EQ(model.rows()[0].value, "31");
}

TEST_F(WatchRows, AnUnreachableSessionLeavesTheTextsAndRecordsUpdateEveryRowOfTheName) {
  WatchRowModel model;
  model.nameChanged(0, "count", reader());
  model.nameChanged(1, "count", reader());
  reachable = false;
  model.refresh(reader());
  EXPECT_EQ(model.rows()[0].value, "31");
  // The record brings its own texts, so both rows named count change although the session cannot
  // be reached.
  model.updateRows(DisplayRecord{"count", "5", "int8", "2"});
  EXPECT_EQ(model.rows()[0], (WatchRow{"count", "5", "int8", "2", true, true}));
  EXPECT_EQ(model.rows()[1], (WatchRow{"count", "5", "int8", "2", true, true}));
}

}  // namespace
