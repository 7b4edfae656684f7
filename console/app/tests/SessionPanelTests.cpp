// The session grid and the information windows of the main window, fed by scripts
// that publish their variables with addwatch and take them off with removewatch.
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <string>

#include "console/app/tests/FrameTestSupport.h"
#include "console/gui/InfoPanel.h"
#include "console/app/MyInfoFrame.h"
#include "console/gui/SessionPanel.h"
#include "console/gui/SimpleGrid.h"

namespace {

using frame_test::MainWindowTest;

// Three user variables (list 3) and one device item (list 0), listed after the items
// of the current disk plug-in (six in list 0, seven in list 1).
constexpr const char* kWatchScript =
    "int32 wcount = 7;\n"
    "char wlabel[16];\n"
    "strcpy(wlabel, \"spin up\");\n"
    "int32 wtemp = 255;\n"
    "int32 wdev = 3;\n"
    "addwatch(\"Count\", &wcount, 3, false, false);\n"
    "addwatch(\"Label\", &wlabel[0], 3, true, false);\n"
    "addwatch(\"Temp\", &wtemp, 3, false, true);\n"
    "addwatch(\"Drive\", &wdev, 0, false, false);\n";

// Reads the session grid by row and column. A list takes two columns, names first and values
// second, so list 0 is found in columns 0 and 1 and list 3 in columns 6 and 7.
class SessionPanelTest : public MainWindowTest {
 protected:
  SimpleGrid& grid() { return *frame->sessionPanel()->grid(); }
  std::string cell(int row, int column) { return grid().GetCellValue(row, column).ToStdString(); }
  // Delivers a menu command without opening the menu. The handler has run when this returns, but
  // work it leaves to the event loop still needs a pump.
  void command(int id, int number = 0) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(number);
    frame->GetEventHandler()->ProcessEvent(event);
  }
};

TEST_F(SessionPanelTest, ShowsTheScriptsWatchesAndShrinksWhenTheyGo) {
  ASSERT_TRUE(runScript("watch.qx", kWatchScript));
  // The longest list sets the row count: list 0 has six disk items and Drive, list 1 has seven,
  // and the three user variables leave their lower rows blank.
  ASSERT_EQ(grid().GetNumberRows(), 7);
  EXPECT_EQ(cell(0, 0), "SafeToWrite");
  EXPECT_EQ(cell(6, 0), "Drive");
  EXPECT_EQ(cell(6, 1), "3");
  EXPECT_EQ(cell(3, 6), "");
  EXPECT_EQ(cell(0, 6), "Count");
  EXPECT_EQ(cell(0, 7), "7");
  EXPECT_EQ(cell(1, 6), "Label");
  EXPECT_EQ(cell(1, 7), "spin up");
  EXPECT_EQ(cell(2, 6), "Temp");
  // The last addwatch flag is true for Temp, and 255 shows as 0xff. Count has false there and
  // shows in decimal.
  EXPECT_EQ(cell(2, 7), "0xff");
  EXPECT_EQ(grid().GetColLabelValue(0), "Device Info");
  EXPECT_EQ(grid().GetColLabelValue(6), "User Vars");
  EXPECT_TRUE(grid().GetCellFont(0, 6).GetWeight() == wxFONTWEIGHT_BOLD);
  EXPECT_EQ(grid().GetCellFont(0, 7).GetFamily(), wxFONTFAMILY_TELETYPE);
  EXPECT_FALSE(frame->sessionPanel()->refreshTimerRunning());
  // The main window makes room for the new rows.
  gui_test::pump(3);
  // Room is needed for the column labels and at least the three rows that hold the user variables.
  EXPECT_GE(grid().GetClientSize().GetHeight(),
            grid().GetColLabelSize() + grid().GetRowSize(0) + grid().GetRowSize(1) + grid().GetRowSize(2))
      << grid().GetClientSize().GetHeight();

  // A session without a running worker leaves the grid as it is.
  frame->sessionPanel()->setSession(42);
  EXPECT_EQ(grid().GetNumberRows(), 7);
  EXPECT_EQ(cell(1, 7), "spin up");
  // Back to the session that the next script runs in, so that its changes reach this grid.
  frame->sessionPanel()->setSession(0);

  ASSERT_TRUE(runScript("unwatch.qx",
                        "wcount = 8;\nremovewatch(&wlabel[0], 3);\nremovewatch(&wtemp, 3);\n"
                        "removewatch(&wdev, 0);\n"));
  // List 0 is down to its six disk items, which blanks row 6 there, but the seven items of list 1
  // still hold the grid at seven rows.
  ASSERT_EQ(grid().GetNumberRows(), 7);
  EXPECT_EQ(cell(6, 0), "");
  EXPECT_EQ(cell(1, 6), "");
  EXPECT_EQ(cell(0, 6), "Count");
  // The watch was given the address of wcount, so the plain assignment in the second script shows
  // without another addwatch.
  EXPECT_EQ(cell(0, 7), "8");
}

TEST_F(SessionPanelTest, RefreshesWhileTheCommandRuns) {
  // The script spins until the test lets it go; only the refresh timer can show
  // its watch meanwhile.
  frame->submitPromptLine("run " + writeScript("spin.qx",
                                               "int32 wgo = 0;\nint32 wtick = 0;\n"
                                               "addwatch(\"Tick\", &wtick, 3, false, false);\n"
                                               "while (wgo == 0) { wtick = 5; }\n"));
  EXPECT_TRUE(gui_test::pumpUntil([&] { return cell(0, 6) == "Tick" && cell(0, 7) == "5"; },
                                  std::chrono::milliseconds(10000)));
  EXPECT_TRUE(frame->sessionPanel()->refreshTimerRunning());
  // The session is still busy, which proves that the 5 was drawn during the run and not by an
  // update at its end.
  EXPECT_FALSE(frame->sessionManager()->isWaiting(0));
  // This ends the script's loop from outside. Without it the script would spin on and the wait
  // below would time out.
  frame->sessionManager()->setVariableFromText(0, "wgo", "1");
  ASSERT_TRUE(waitReady(0));
  EXPECT_FALSE(frame->sessionPanel()->refreshTimerRunning());
}

TEST_F(SessionPanelTest, InformationWindowFollowsTheUserVars) {
  ASSERT_TRUE(runScript("watch.qx", kWatchScript));
  // -1 only wakes the idle processing.
  EXPECT_EQ(frame->openInfoFrame(-1), nullptr);
  EXPECT_TRUE(frame->infoFrames().empty());

  command(233);
  ASSERT_EQ(frame->infoFrames().size(), 1u);
  MyInfoFrame* info = frame->infoFrames().front();
  EXPECT_EQ(info->GetTitle(), "Session 0 - Information Panel");
  EXPECT_TRUE(info->GetWindowStyleFlag() & wxSTAY_ON_TOP);
  EXPECT_FALSE(info->GetWindowStyleFlag() & wxRESIZE_BORDER);
  wxMenuBar* bar = info->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetMenuLabel(0), "&File");
  EXPECT_EQ(bar->GetMenuLabel(1), "&View");
  EXPECT_TRUE(bar->IsChecked(MyInfoFrame::kAlwaysOnTopCommand));

  SimpleGrid& infoGrid = *info->panel()->grid();
  // The information window shows list 3 alone, hence three rows where the session grid has seven,
  // with names in column 0 and values in column 1.
  ASSERT_EQ(infoGrid.GetNumberRows(), 3);
  EXPECT_EQ(infoGrid.GetCellValue(1, 0), "Label");
  EXPECT_EQ(infoGrid.GetCellValue(1, 1), "spin up");
  EXPECT_EQ(infoGrid.GetColSize(0), 93);
  // Two columns of 93 make 186.
  EXPECT_EQ(info->contentWidth(), 186);
  // Sums the label row and the rows as they are at the time of the call, plus one pixel, so the
  // same lambda serves again after the grid has grown to five rows.
  const auto rowsHeight = [&] {
    int height = infoGrid.GetColLabelSize();
    for (int r = 0; r < infoGrid.GetNumberRows(); ++r) height += infoGrid.GetRowSize(r);
    return height + 1;
  };
  // The panel reports its height with command 255; the window follows it.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return info->contentHeight() == rowsHeight(); }));
  // The height the frame has noted and the real size of its window are awaited apart, since a
  // resize may take further turns of the event loop.
  EXPECT_TRUE(gui_test::pumpUntil([&] { return info->GetClientSize().GetHeight() == rowsHeight(); }))
      << info->GetClientSize().GetHeight() << " " << rowsHeight();
  // Kept as a number, because contentHeight changes once the two new variables arrive.
  const int threeRows = info->contentHeight();

  // Two more variables: the window grows when the session is ready again.
  ASSERT_TRUE(runScript("more.qx",
                        "int32 wmore = 1;\nint32 wmost = 2;\n"
                        "addwatch(\"More\", &wmore, 3, false, false);\naddwatch(\"Most\", &wmost, 3, false, false);\n"));
  ASSERT_EQ(infoGrid.GetNumberRows(), 5);
  EXPECT_TRUE(gui_test::pumpUntil([&] { return info->contentHeight() == rowsHeight(); }));
  EXPECT_GT(info->contentHeight(), threeRows);

  // Always on top follows the menu's check mark.
  bar->Check(MyInfoFrame::kAlwaysOnTopCommand, false);
  // An event sent by hand does not flip the check mark as a click would, so the test sets the mark
  // itself before each send and the handler goes by it.
  wxCommandEvent top(wxEVT_MENU, MyInfoFrame::kAlwaysOnTopCommand);
  info->GetEventHandler()->ProcessEvent(top);
  EXPECT_FALSE(info->GetWindowStyleFlag() & wxSTAY_ON_TOP);
  bar->Check(MyInfoFrame::kAlwaysOnTopCommand, true);
  info->GetEventHandler()->ProcessEvent(top);
  EXPECT_TRUE(info->GetWindowStyleFlag() & wxSTAY_ON_TOP);

  // The pointer info must not be used after this, as the window is destroyed while the loop is
  // pumped. The frame has then dropped it from its list.
  info->closeFrame(true);
  EXPECT_TRUE(gui_test::pumpUntil([&] { return frame->infoFrames().empty(); }));
}

TEST_F(SessionPanelTest, InformationWindowsLeftOpenGoWithTheMainWindow) {
  ASSERT_TRUE(runScript("watch.qx", kWatchScript));
  ASSERT_NE(frame->openInfoFrame(0), nullptr);
  ASSERT_NE(frame->openInfoFrame(0), nullptr);
  // Two calls for the same session give two windows; the second does not hand back the first.
  EXPECT_EQ(frame->infoFrames().size(), 2u);
  // TearDown closes the main window with both still open.
}

TEST_F(SessionPanelTest, BandingKeyTogglesTheGridsBanding) {
  const int before = grid().horizontalBanding();
  EXPECT_EQ(before, 1);  // the default of a fresh settings store
  frame->Raise();
  // Simulated keys go to whichever window has the focus, so the frame must be in front and the
  // prompt focused before the shortcut is sent.
  frame->promptBar()->focusPrompt();
  gui_test::pump(3);
  wxUIActionSimulator keys;
  keys.Char('B', wxMOD_CONTROL | wxMOD_ALT);
  // Ctrl-Alt-B: bands of two rows become colours from cell to cell.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return grid().horizontalBanding() != before; }));
  EXPECT_EQ(grid().horizontalBanding(), 0);
  // The menu command toggles the same setting. It also brings back 1, which matters because the
  // banding is stored and this test itself expects to start from 1.
  command(217);
  EXPECT_EQ(grid().horizontalBanding(), 1);
}

TEST_F(SessionPanelTest, StartupScriptCommandsWriteTheSettingAtOnce) {
  wxConfigBase* config = wxConfigBase::Get();
  const std::string path = writeScript("boot.rqx", "printf(\"boot\\n\");\n");
  frame->setStartupScript(path);
  // Read with no pump in between, so the entry must have been written by the call itself and not
  // when the window closes.
  EXPECT_EQ(config->Read("StartupScript", wxString()), path);
  EXPECT_TRUE(gui_test::pumpUntil(
      [&] { return globalText().find("Updating startup script to:  " + path) != std::string::npos; }))
      << globalText();

  command(206);
  // The fallback "unset" tells an entry stored as empty text from one that does not exist.
  EXPECT_EQ(config->Read("StartupScript", wxString("unset")), "");
  EXPECT_TRUE(frame->startupScript().empty());
  EXPECT_TRUE(gui_test::pumpUntil([&] { return globalText().find("Resetting startup script.") != std::string::npos; }));
}

TEST_F(SessionPanelTest, GridColoursAndBandingSurviveTheMainWindow) {
  wxConfigBase* config = wxConfigBase::Get();
  // A fresh settings store gives the default pairs.
  EXPECT_EQ(grid().colour1Background(), wxColour(220, 220, 220));
  EXPECT_EQ(grid().colour1Text(), wxColour(0, 0, 0));
  EXPECT_EQ(grid().colour2Background(), wxColour(211, 211, 211));
  EXPECT_EQ(grid().colour2Text(), wxColour(0, 0, 0));
  // The colour chooser starts from the grey scale.
  EXPECT_TRUE(frame->colourData().GetChooseFull());
  // Index 15 is the last of the 16 custom colours that wxColourData holds.
  EXPECT_EQ(frame->colourData().GetCustomColour(15), wxColour(240, 240, 240));

  grid().setColour2Text(wxColour(10, 20, 30));
  grid().setHorizontalBanding(0);
  frame->Close(true);
  // Close leaves the destruction to the event loop, so the stored values are read once no
  // top-level window remains.
  ASSERT_TRUE(gui_test::pumpUntil([] { return wxTopLevelWindows.empty(); }));
  // The toolkit has deleted the frame, and the old pointer must not be used again. SetUp below
  // fills it with a new one.
  frame = nullptr;
  // A colour part is never negative, so the fallback -1 shows up a missing entry.
  EXPECT_EQ(config->Read("/Color2/text/red", -1L), 10);
  EXPECT_EQ(config->Read("/Color2/text/green", -1L), 20);
  EXPECT_EQ(config->Read("/Color2/text/blue", -1L), 30);
  // Color1 was not touched by the test, yet its default pair is stored as well.
  EXPECT_EQ(config->Read("/Color1/background/red", -1L), 220);
  EXPECT_EQ(config->Read("/SessionColor/horizontal", -1L), 0);

  // Builds a second main window in the same test, which has to take its colours and banding from
  // the store. The fixture's TearDown then closes this one, and grid() finds the new grid because
  // it goes through frame.
  SetUp();
  EXPECT_EQ(grid().colour2Text(), wxColour(10, 20, 30));
  EXPECT_EQ(grid().horizontalBanding(), 0);
  // Back to the defaults for the windows of later tests.
  grid().setColour2Text(wxColour(0, 0, 0));
  grid().setHorizontalBanding(1);
}

TEST_F(SessionPanelTest, HelpFileLiesBesideTheProgram) {
  const std::string path = frame->helpContentsPath();
  ASSERT_FALSE(path.empty());
  // The name and the folder are checked apart from the rest of the path, so the test does not
  // depend on where the program was built.
  EXPECT_EQ(std::filesystem::path(path).filename(), "zkvhelp.html");
  EXPECT_EQ(std::filesystem::path(path).parent_path().filename(), "help");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(SessionPanelTest, ColumnsShareTheWidthOnResize) {
  SessionPanel* panel = frame->sessionPanel();
  // What is left for the columns once the row labels and a scroll bar are taken off, with 20 used
  // where the system gives no width. A grid of 800 with labels of 80 and a scroll bar of 16 leaves
  // 704.
  const int usable = grid().GetSize().GetWidth() - grid().GetRowLabelSize() -
                     (wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, panel) > 0
                          ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, panel)
                          : 20);
  ASSERT_GT(usable, 0);
  // The expected widths come from the model, so this checks that the panel applies them on layout,
  // not the formula behind them.
  const auto [even, odd] = InfoGridModel::columnWidths(grid().GetSize().GetWidth(), grid().GetRowLabelSize(),
                                                       wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, panel));
  EXPECT_EQ(grid().GetColSize(0), even);
  EXPECT_EQ(grid().GetColSize(1), odd);
  EXPECT_EQ(grid().GetColSize(6), even);
  EXPECT_EQ(grid().GetColSize(7), odd);
  // Names stand in the even columns and get more room than the values beside them.
  EXPECT_GT(even, odd);
}

}  // namespace
