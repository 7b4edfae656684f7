// The script debugger in the running console, driven with keys and clicks: a script
// stops at a `breakpoint` directive and at breakpoints, steps over, into and out of
// functions, runs on or ends, and its variables are read and changed in the watch.
#include <wx/grid.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

#include "console/app/tests/FrameTestSupport.h"
#include "console/core/DebuggerHookup.h"
#include "console/gui/DebuggerFrame.h"
#include "console/gui/DebuggerWatch.h"
#include "console/gui/ScriptFileViewer.h"

namespace {

using frame_test::MainWindowTest;
using namespace std::chrono_literals;

// Checks the debugger from the user's side: keys go to real windows, and the results are read from
// the marked line, the watch cells and the session's text. A script is submitted without waiting
// for its end, the test waits for a stop, acts, and then waits until the session is ready again.
// The event loop has to be pumped in between, because stops and key presses reach the windows
// through it. Line numbers count from 0 throughout.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

DebuggerFrame* findDebugger() {
  // Windows waiting to be deleted are still in the toolkit's list and are skipped, so a null
  // result means that the debugger is closed.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* debugger = dynamic_cast<DebuggerFrame*>(window); debugger != nullptr && !debugger->IsBeingDeleted())
      return debugger;
  return nullptr;
}

// Moves the pointer onto a window (the keyboard follows it) and presses a key.
void press(wxWindow* window, int key, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator simulator;
  simulator.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(window->GetSize().x / 2, 20));
  gui_test::pump(2);
  // The pause before this lets the pointer's move take effect. A key sent too early could reach
  // the window that had the keyboard before.
  simulator.Char(key, modifiers);
  gui_test::pump(2);
}

wxColour backgroundOfLine(FileTextCtrl* text, int line) {
  wxTextAttr style;
  // The style is read at the line's first character, which stands for the whole line here.
  text->GetStyle(text->lineStart(line), style);
  return style.GetBackgroundColour();
}

// The background of the line on which the script is stopped. It replaces a breakpoint's red while
// the stop lasts.
const wxColour kCurrentLine(50, 255, 50);

class DebuggerTest : public MainWindowTest {
 protected:
  // Ctrl+Alt+D in the main window.
  DebuggerFrame* openDebugger() {
    press(frame->userView(), 'D', wxMOD_CONTROL | wxMOD_ALT);
    // Not fatal, as the function returns a value, so the result can be null and each test asserts
    // on it first.
    EXPECT_TRUE(gui_test::pumpUntil([] { return findDebugger() != nullptr; }));
    DebuggerFrame* debugger = findDebugger();
    if (debugger != nullptr) gui_test::pumpUntil([&] { return debugger->IsShownOnScreen(); });
    return debugger;
  }
  bool waitStopped(int session = 0) {
    return gui_test::pumpUntil([&] { return frame->debugger()->stoppedAt(session); }, 10s);
  }
  // Submits the run at the prompt and returns at once.
  void start(const std::string& path) { frame->submitPromptLine("run " + path); }
  // Types a name into the watch's last row (as the user: a click, the text, Return).
  void watchName(DebuggerWatch* grid, int row, const std::string& name) { typeIntoCell(grid, row, 0, name); }
  // Changes a cell the way a user does, so the watch's own handling of an edit is tested too. The
  // order matters: the editor must be open and focused before the text is typed, and Return then
  // commits it.
  void typeIntoCell(DebuggerWatch* grid, int row, int column, const std::string& text) {
    // The edit control opens on the cell that has the grid cursor, so the cursor is set first and
    // does not depend on the click.
    grid->SetGridCursor(row, column);
    grid->MakeCellVisible(row, column);
    const wxRect cell = grid->CellToRect(row, column);
    wxUIActionSimulator simulator;
    // The cell's position is used without a scroll offset, which holds while the watch is not
    // scrolled, as with rows 0 and 1 used here.
    simulator.MouseMove(grid->GetGridWindow()->ClientToScreen(cell.GetPosition() + wxPoint(5, cell.height / 2)));
    gui_test::pump(2);
    simulator.MouseClick();
    gui_test::pump(2);
    grid->EnableCellEditControl();
    gui_test::pumpUntil([&] { return grid->IsCellEditControlShown(); });
    wxGridCellEditor* cellEditor = grid->GetCellEditor(row, column);
    if (wxWindow* editor = cellEditor->GetWindow()) {
      editor->SetFocus();
      gui_test::pumpUntil([&] { return wxWindow::FindFocus() == editor; });
    }
    // GetCellEditor hands out a counted reference, which has to be given back or the editor would
    // never be freed.
    cellEditor->DecRef();
    simulator.Text(text.c_str());
    gui_test::pump(2);
    simulator.Char(WXK_RETURN);
    // The edit is finished once the control is hidden. The extra pumping after it gives the watch
    // time to show the value and add its next empty row.
    gui_test::pumpUntil([&] { return !grid->IsCellEditControlShown(); });
    gui_test::pump(3);
  }
  std::string cell(DebuggerWatch* grid, int row, int column) const {
    return grid->GetCellValue(row, column).ToStdString();
  }
  FileTextCtrl* pageText(DebuggerFrame* debugger) const {
    FilePanel* page = debugger->viewer()->selectedPage();
    return page != nullptr ? page->textControl() : nullptr;
  }
};

TEST_F(DebuggerTest, DirectiveStopsAndTheKeysStepOverIntoOutAndRunOn) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  EXPECT_EQ(debugger->GetTitle(), "Debugger");
  EXPECT_TRUE(frame->debugger()->debugging());
  const std::string script = writeScript("steps.qx",
                                         "uint32 x = 5;\n"         // 0
                                         "void inner() {\n"        // 1
                                         "  x = x + 1;\n"          // 2
                                         "  x = x + 2;\n"          // 3
                                         "}\n"                     // 4
                                         "breakpoint;\n"           // 5
                                         "inner();\n"              // 6
                                         "x = x + 10;\n"           // 7
                                         "inner();\n"              // 8
                                         "printf(\"x %d\\n\", x);\n");  // 9
  // The name is entered before the script runs, so the 5 seen at the first stop shows that the
  // watch is read again when a script stops.
  watchName(debugger->watch(), 0, "x");
  start(script);
  ASSERT_TRUE(waitStopped());
  EXPECT_EQ(debugger->markedLine(), 5);
  FileTextCtrl* text = pageText(debugger);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(backgroundOfLine(text, 5), kCurrentLine);
  EXPECT_EQ(cell(debugger->watch(), 0, 1), "5");
  EXPECT_EQ(cell(debugger->watch(), 0, 2), "uint32");

  const auto step = [&](int key, int modifiers, int line) {
    press(debugger, key, modifiers);
    // Both conditions are needed: just after the key the session can still count as stopped at the
    // old line, so waiting for a stop alone could pass too early.
    ASSERT_TRUE(gui_test::pumpUntil([&] { return waitStopped() && debugger->markedLine() == line; }, 10s))
        << "expected a stop on line " << line << ", marked " << debugger->markedLine();
  };
  step(WXK_F10, wxMOD_NONE, 6);
  EXPECT_NE(backgroundOfLine(text, 5), kCurrentLine) << "the old marking goes";
  step(WXK_F11, wxMOD_NONE, 2);  // into the called function
  EXPECT_EQ(cell(debugger->watch(), 0, 1), "5");
  step(WXK_F11, wxMOD_SHIFT, 7);  // after its return
  EXPECT_EQ(cell(debugger->watch(), 0, 1), "8");
  step(WXK_F10, wxMOD_NONE, 8);
  press(debugger, WXK_F5);
  ASSERT_TRUE(waitReady(0));
  EXPECT_TRUE(contains(sessionText(), "x 21")) << sessionText();
  // -1 means that no line is marked, as the script has ended.
  EXPECT_EQ(debugger->markedLine(), -1);
  EXPECT_EQ(cell(debugger->watch(), 0, 1), "21") << "the watch is read when the session is ready";
}

TEST_F(DebuggerTest, CtrlAltShiftDEndsDebugModeAndTheDirectiveNoLongerStops) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  const std::string script = writeScript("twice.qx", "breakpoint;\nprintf(\"went on\\n\");\n");
  start(script);
  ASSERT_TRUE(waitStopped());
  press(debugger, WXK_F5);
  ASSERT_TRUE(waitReady(0));
  // In the main window, which has the keyboard back once the session is ready.
  wxWindow* prompt = frame->promptBar()->prompt();
  prompt->SetFocus();
  gui_test::pumpUntil([&] { return wxWindow::FindFocus() == prompt; });
  press(prompt, 'D', wxMOD_CONTROL | wxMOD_ALT | wxMOD_SHIFT);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !frame->debugger()->debugging(); }));
  EXPECT_TRUE(frame->debugger()->hasWindow(0)) << "the window stays open";
  ASSERT_TRUE(run("run " + script));
  EXPECT_FALSE(frame->debugger()->stoppedAt(0));
  // One line comes from the first run, let go with F5, and the other from the second run, which
  // went past the directive without a stop.
  EXPECT_NE(sessionText().find("went on\nwent on"), std::string::npos) << sessionText();
}

TEST_F(DebuggerTest, ShiftF5EndsTheScript) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  const std::string script = writeScript("end.qx", "breakpoint;\nprintf(\"never printed\\n\");\n");
  start(script);
  ASSERT_TRUE(waitStopped());
  press(debugger, WXK_F5, wxMOD_SHIFT);
  ASSERT_TRUE(waitReady(0));
  EXPECT_FALSE(contains(sessionText(), "never printed")) << sessionText();
}

TEST_F(DebuggerTest, WatchShowsHexStoresATypedValueAndKnowsNoUnknownName) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  DebuggerWatch* grid = debugger->watch();
  const std::string script = writeScript("watch.qx", "uint32 v = 5;\nbreakpoint;\nprintf(\"v %d\\n\", v);\n");
  start(script);
  ASSERT_TRUE(waitStopped());
  watchName(grid, 0, "v");
  EXPECT_EQ(cell(grid, 0, 1), "5");
  // Fatal, because the next name is typed into row 1, which must exist by then.
  ASSERT_EQ(grid->GetNumberRows(), 2) << "a new empty row follows";
  watchName(grid, 1, "nosuch");
  EXPECT_EQ(cell(grid, 1, 1), "no value");
  EXPECT_EQ(cell(grid, 1, 2), "no type");
  EXPECT_EQ(cell(grid, 1, 3), "0");

  wxCommandEvent hex(wxEVT_MENU, debugger->commands().displayHex);
  debugger->ProcessWindowEvent(hex);
  gui_test::pump(2);
  EXPECT_EQ(cell(grid, 0, 1).substr(0, 2), "0x") << cell(grid, 0, 1);
  // Upper-case digits are accepted and shown again in lower case. 0x1F is 31, and the script
  // printing 31 at the end proves that its own variable was changed, not just the cell.
  typeIntoCell(grid, 0, 1, "0x1F");
  EXPECT_EQ(cell(grid, 0, 1), "0x1f");
  press(debugger, WXK_F5);
  ASSERT_TRUE(waitReady(0));
  EXPECT_TRUE(contains(sessionText(), "v 31")) << sessionText();
}

TEST_F(DebuggerTest, ClosingWhileStoppedLetsTheScriptFinishAndEndsDebugMode) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  const std::string script = writeScript("close.qx", "breakpoint;\nprintf(\"finished\\n\");\n");
  start(script);
  ASSERT_TRUE(waitStopped());
  debugger->Close();  // as by the title bar
  // No key resumes the script here, so reaching the ready state shows that closing the window
  // released it.
  ASSERT_TRUE(waitReady(0));
  EXPECT_TRUE(contains(sessionText(), "finished")) << sessionText();
  EXPECT_FALSE(frame->debugger()->debugging());
  EXPECT_FALSE(frame->debugger()->hasWindow(0));
  EXPECT_TRUE(gui_test::pumpUntil([] { return findDebugger() == nullptr; }));
}

TEST_F(DebuggerTest, StepIntoWhileIdleRunsThePageAndStopsAtItsFirstLine) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  const std::string script = writeScript("idle.qx", "printf(\"one\\n\");\nprintf(\"two\\n\");\n");
  debugger->openFile(script, true);
  press(debugger, WXK_F11);
  ASSERT_TRUE(waitStopped());
  EXPECT_EQ(debugger->markedLine(), 0);
  EXPECT_FALSE(contains(sessionText(), "one"));
  press(debugger, WXK_F5);
  ASSERT_TRUE(waitReady(0));
  EXPECT_TRUE(contains(sessionText(), "one\ntwo")) << sessionText();
}

TEST_F(DebuggerTest, APageFromAMixedCasePathLoadsAndItsBreakpointStops) {
  DebuggerFrame* debugger = openDebugger();
  ASSERT_NE(debugger, nullptr);
  const std::filesystem::path folder = frame_test::testFolder() / "Mixed Case";
  std::filesystem::create_directories(folder);
  const std::string script = (folder / "BreakHere.qx").string();
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the debugger opens it.
  std::ofstream(script) << "printf(\"a\\n\");\nprintf(\"b\\n\");\nprintf(\"c\\n\");\n";
  debugger->openFile(script, true);
  FileTextCtrl* text = pageText(debugger);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(contains(text->GetValue().ToStdString(), "printf(\"c\\n\");"));
  // The page title is the file name in lower case without its extension. The path itself has to
  // keep its case, or the file would not be found where case matters.
  EXPECT_EQ(debugger->viewer()->GetPageText(0), "breakhere");
  // The caret on line 1, F9 sets the breakpoint.
  text->SetInsertionPoint(text->lineStart(1));
  press(debugger, WXK_F9);
  wxTextAttr style;
  text->GetStyle(text->lineStart(1), style);
  EXPECT_EQ(style.GetBackgroundColour(), wxColour(255, 34, 34));
  // The folder's name contains a space, so the path is quoted to stay one argument.
  start("\"" + script + "\"");
  ASSERT_TRUE(waitStopped());
  EXPECT_EQ(debugger->markedLine(), 1);
  EXPECT_TRUE(contains(sessionText(), "a")) << sessionText();
  EXPECT_FALSE(contains(sessionText(), "b\n")) << sessionText();
  press(debugger, WXK_F5);
  ASSERT_TRUE(waitReady(0));
  EXPECT_TRUE(contains(sessionText(), "a\nb\nc")) << sessionText();
  EXPECT_EQ(backgroundOfLine(text, 1), wxColour(255, 34, 34)) << "the breakpoint's marking comes back";
}

}  // namespace
