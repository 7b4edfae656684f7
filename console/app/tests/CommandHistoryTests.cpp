// The command-history window in the running console, over session 0's history
// filled from the fixture records: opened with Ctrl+Alt+H, the View flags, the
// Details of a selected row, Find and Find Next, and Save Text.
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>

#include "console/app/tests/FrameTestSupport.h"
#include "console/core/tests/HistoryFixture.h"
#include "console/gui/CmdHistoryPanel.h"
#include "console/gui/CommandHistoryFrame.h"
#include "console/gui/CommandHistoryGrid.h"
#include "console/gui/CommandHistorySearch.h"
#include "console/gui/tests/DialogAnswerer.h"
#include "console/gui/tests/ModalDriver.h"

namespace {

using frame_test::MainWindowTest;
using namespace std::chrono_literals;

// Runs the real history window against a known set of records and checks what its grids, menus and
// dialogs show. The fixture first empties session 0's history and fills it with the loaded
// records, so row positions and snapshot numbers are fixed before a window opens. The tests then
// send synthetic keys, clicks and menu events, and pump the event loop before reading the grids.
// Menu commands run synchronously, including the dialogs they open, so the answerer or driver for
// a dialog has to exist before the command is sent.
CommandHistoryFrame* findHistoryWindow() {
  // A destroyed top-level window can stay in the toolkit's list until its deletion is carried out,
  // so windows already being deleted are passed over. That lets the closing tests wait for a null
  // result.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* history = dynamic_cast<CommandHistoryFrame*>(window); history != nullptr && !history->IsBeingDeleted())
      return history;
  return nullptr;
}

// Remembers the style of the file dialogs it answers.
class FileDialogAnswerer : public gui_test::DialogAnswerer {
 public:
  int Enter(wxDialog* dialog) override {
    // The style is taken before the base class answers, because an answered dialog is not shown
    // and this is the chance to read its flags. Other kinds of dialog leave no entry, so the
    // indexes here can differ from those of the base class's dialogs list.
    if (dynamic_cast<wxFileDialog*>(dialog) != nullptr) fileDialogStyles.push_back(dialog->GetWindowStyleFlag());
    return DialogAnswerer::Enter(dialog);
  }
  std::vector<long> fileDialogStyles;
};

// Answers the message boxes only; every other dialog is shown as usual.
class MessageBoxAnswerer : public gui_test::DialogAnswerer {
 public:
  int Enter(wxDialog* dialog) override {
    // wxID_NONE tells the toolkit's modal hook to show the dialog normally. This lets an answerer
    // be alive while a ModalDriver works the Find dialog.
    if (dynamic_cast<wxMessageDialog*>(dialog) == nullptr) return wxID_NONE;
    return DialogAnswerer::Enter(dialog);
  }
};

class CommandHistoryWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a console that may not have started.
    if (HasFatalFailure()) return;
    fixture = history_fixture::load();
    RefCountPtrNoCreate<CCommandHistory> history = frame->sessionManager()->commandHistory(0);
    ASSERT_TRUE(history) << "session 0 runs and has its history";
    // Resizing to the capacity it already has serves as a clear. Records left from the session's
    // start would shift the row and snapshot numbers that the tests spell out.
    ASSERT_TRUE(history->resize(history->capacity()));  // nothing but the fixture
    history_fixture::fill(*history, fixture.records);
  }

  // Ctrl+Alt+H in the main window.
  CommandHistoryFrame* openWindow() {
    wxUIActionSimulator simulator;
    wxWindow* target = frame->userView();
    // Simulated keys go to the window that has the keyboard, so the pointer is first put inside
    // the user view, at half its width and 20 pixels down.
    simulator.MouseMove(target->GetScreenRect().GetPosition() + wxPoint(target->GetSize().x / 2, 20));
    gui_test::pump(2);
    simulator.Char('H', wxMOD_CONTROL | wxMOD_ALT);
    // This is an EXPECT because a fatal assertion cannot be used in a function that returns a
    // value. Callers therefore have to check the result for null.
    EXPECT_TRUE(gui_test::pumpUntil([] { return findHistoryWindow() != nullptr; }));
    CommandHistoryFrame* window = findHistoryWindow();
    // Existing is not enough: clicks are aimed at screen positions, which are reliable once the
    // window is really shown.
    if (window != nullptr) gui_test::pumpUntil([&] { return window->IsShownOnScreen(); });
    gui_test::pump(3);
    return window;
  }
  // A View item as the user toggles it.
  void toggle(CommandHistoryFrame* window, int id) {
    wxMenuBar* bar = window->GetMenuBar();
    // Check() sends no event, and the event made below does not flip the mark as a real menu click
    // would. The mark is therefore changed first, so that the handler finds the new state.
    bar->Check(id, !bar->IsChecked(id));
    command(window, id);
  }
  void command(CommandHistoryFrame* window, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    // The handler runs inside this call, so a message box it raises has been answered by the time
    // the call returns. That is why tests can count the dialogs straight afterwards.
    window->ProcessWindowEvent(event);
    gui_test::pump(2);
  }
  // Clicks a cell of the history grid.
  void clickRow(CommandHistoryGrid* grid, int row) {
    grid->MakeCellVisible(row, 1);
    gui_test::pump(2);
    const wxRect cell = grid->CellToRect(row, 1);
    // CellToRect gives a position in the whole grid, while the click needs one in the visible
    // part. With the grid scrolled down by 40 pixels, for example, a row at y 60 lies at y 20 in
    // the grid window.
    const wxPoint scrolled = grid->CalcScrolledPosition(cell.GetPosition());
    wxUIActionSimulator simulator;
    simulator.MouseMove(grid->GetGridWindow()->ClientToScreen(scrolled + wxPoint(5, cell.height / 2)));
    gui_test::pump(2);
    simulator.MouseClick();
    gui_test::pump(3);
  }
  std::string cell(wxGrid* grid, int row, int column) const { return grid->GetCellValue(row, column).ToStdString(); }
  // Expected row counts are taken from the fixture, so they follow its data. In the tests below
  // kind 0 stands for HBA records and kind 2 for Target records.
  std::size_t recordsOfKind(std::uint32_t kind) const {
    return static_cast<std::size_t>(std::count_if(fixture.records.begin(), fixture.records.end(),
                                                  [&](const CommandHistoryRecord& r) { return r.requestKind == kind; }));
  }

  history_fixture::Records fixture;
};

// The first column holds a record's number in the snapshot, not its row, so hidden kinds leave
// gaps: Target rows alone read 0, 2, 3, 6. Adding the HBA rows puts 1 and 4 in their places.
// Number 5 is in neither view, as it belongs to neither kind.
TEST_F(CommandHistoryWindowTest, AFreshWindowShowsTargetRowsAndHbaRowsJoinWithTheirSnapshotNumbers) {
  CommandHistoryFrame* window = openWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetTitle(), "Command History");
  // Without a parent the toolkit does not destroy this window together with the main window, so
  // the console has to close it itself. The last test in this file checks that.
  EXPECT_EQ(window->GetParent(), nullptr);
  wxMenuBar* bar = window->GetMenuBar();
  EXPECT_TRUE(bar->IsChecked(window->commands().targetCommands));
  EXPECT_FALSE(bar->IsChecked(window->commands().hbaCommands));
  EXPECT_FALSE(bar->IsChecked(window->commands().channelCommands));
  EXPECT_EQ(window->columnChoices(),
            (std::vector<std::string>{"ALL", "#", "cmd", "stat", "address", "length", "idle mS", "cmd mS"}));

  CmdHistoryPanel* panel = window->panel();
  CommandHistoryGrid* grid = panel->historyGrid();
  ASSERT_NE(grid, nullptr);
  // The grid has 100 rows although the fixture has fewer Target records, and keeps 100 when the
  // HBA rows join. The check below on the first row after the data relies on there being such a
  // spare row.
  EXPECT_EQ(grid->GetNumberRows(), 100);
  ASSERT_EQ(panel->rows().size(), recordsOfKind(2));
  for (const CommandHistoryRow& row : panel->rows()) EXPECT_EQ(row.kind, 2u);
  EXPECT_EQ(cell(grid, 0, 0), "0");
  EXPECT_EQ(cell(grid, 0, 1), "READ10 (28)");
  EXPECT_EQ(cell(grid, 1, 0), "2");
  EXPECT_EQ(cell(grid, 2, 0), "3");
  EXPECT_EQ(cell(grid, 3, 0), "6");
  EXPECT_EQ(cell(grid, static_cast<int>(panel->rows().size()), 0), "") << "the rows beyond the data stay empty";

  toggle(window, window->commands().hbaCommands);
  EXPECT_TRUE(panel->kindShown(HistoryRecordKind::Hba));
  EXPECT_EQ(panel->rows().size(), recordsOfKind(0) + recordsOfKind(2));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0", "READ10 (28)"}, {"1", "Get Channel Count"}, {"2", "INQUIRY (12)"},
      {"3", "RDMA RETRY (c8)"}, {"4", "Get HBA Data"}, {"6", "READ16 (88)"}};
  for (std::size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(cell(grid, static_cast<int>(r), 0), expected[r].first) << "row " << r;
    EXPECT_EQ(cell(grid, static_cast<int>(r), 1), expected[r].second) << "row " << r;
  }
  EXPECT_EQ(grid->GetNumberRows(), 100);
  toggle(window, window->commands().targetCommands);
  EXPECT_EQ(cell(grid, 0, 0), "1") << "HBA rows only";
}

// Details are laid out as name and value pairs, four to a grid row, so detail i, counted from 0,
// has its name at row i / 4, column 2 * (i % 4). Seven details end with i = 6 at row 1, column 4.
// The six of READ10 end at row 1, column 2, which leaves column 4 empty.
TEST_F(CommandHistoryWindowTest, SelectingARowWithSevenDetailsFillsTheFirstDetailsRowAndThreePairsOfTheSecond) {
  CommandHistoryFrame* window = openWindow();
  ASSERT_NE(window, nullptr);
  CmdHistoryPanel* panel = window->panel();
  SimpleGrid* details = panel->detailsGrid();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->GetNumberRows(), 3);
  EXPECT_EQ(details->GetNumberCols(), 8);
  // Both grids have their share of the window, whatever rows the history grid holds.
  const wxRect inside = window->GetScreenRect();
  EXPECT_GT(details->GetSize().GetHeight(), 30);
  EXPECT_TRUE(inside.Contains(details->GetScreenRect().GetTopLeft() + wxPoint(10, 30))) << "on screen";
  EXPECT_GT(panel->historyGrid()->GetSize().GetHeight(), 4 * details->GetSize().GetHeight());
  // The first row's details are shown at once: READ10 has six.
  EXPECT_EQ(cell(details, 0, 0), "CDB");
  EXPECT_EQ(cell(details, 1, 2), "Sense");
  EXPECT_EQ(cell(details, 1, 4), "");

  // Confirms what row 3 holds before it is clicked, so that a change in the fixture fails here and
  // not in the details further down.
  ASSERT_EQ(cell(panel->historyGrid(), 3, 1), "READ16 (88)");
  clickRow(panel->historyGrid(), 3);
  // The click is handled through events, so the test waits until the grid reports the new row.
  // Reading earlier could still find the details of the row shown before.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return panel->historyGrid()->shownRow() == 3; }));
  // The bytes are cut into groups of four: the 16 CDB bytes make four details and the 12 sense
  // bytes make three, seven in all. Each value keeps its trailing space.
  const std::vector<std::string> first = {"CDB", "88 00 00 00 ", "CDB", "00 01 00 00 ",
                                          "CDB", "00 00 00 00 ", "CDB", "00 80 00 00 "};
  const std::vector<std::string> second = {"Sense", "70 00 03 00 ", "Sense", "00 00 00 0a ", "Sense", "00 00 00 00 ",
                                           "", ""};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(cell(details, 0, c), first[static_cast<std::size_t>(c)]) << "column " << c;
    EXPECT_EQ(cell(details, 1, c), second[static_cast<std::size_t>(c)]) << "column " << c;
    EXPECT_EQ(cell(details, 2, c), "") << "column " << c;
  }
  // Even columns hold names and odd ones values, so column 2 samples the font of a name.
  const wxFont name = details->GetCellFont(0, 2);
  EXPECT_EQ(name.GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(name.GetPointSize(), 7);
  EXPECT_TRUE(name.IsFixedWidth());
  EXPECT_EQ(details->GetNumberRows(), 3);

  // Twelve task-file registers fill all three rows.
  clickRow(panel->historyGrid(), 2);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return panel->historyGrid()->shownRow() == 2; }));
  EXPECT_EQ(cell(details, 0, 0), "FeatIn");
  // Row 2, column 4 is the eleventh detail (2 * 4 + 2 = 10, counted from 0), and columns 6 and 7
  // hold the twelfth. Twelve pairs fill the three rows exactly, so no row is added.
  EXPECT_EQ(cell(details, 2, 4), "CyHiOut");
  EXPECT_EQ(cell(details, 2, 6), "SDHOut");
  EXPECT_EQ(cell(details, 2, 7), "e0");
  EXPECT_EQ(details->GetNumberRows(), 3);
}

TEST_F(CommandHistoryWindowTest, FindSelectsTheRowAndFindNextPastTheLastMatchReportsNotFound) {
  CommandHistoryFrame* window = openWindow();
  ASSERT_NE(window, nullptr);
  CmdHistoryPanel* panel = window->panel();
  // The driver has to be in place before the command, because the dialog is modal and the callback
  // works it while the command is still running.
  gui_test::ModalDriver<CommandHistorySearch> driver([](CommandHistorySearch& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Find");
    EXPECT_EQ(dialog.columnChoice()->GetSelection(), wxNOT_FOUND) << "nothing chosen";
    EXPECT_EQ(dialog.comparisonChoice()->GetCount(), 4u);
    EXPECT_EQ(dialog.comparisonChoice()->GetString(3), "is greater than");
    EXPECT_TRUE(dialog.textField()->IsEmpty());
    dialog.columnChoice()->SetStringSelection("idle mS");
    dialog.comparisonChoice()->SetStringSelection("is greater than");
    dialog.textField()->SetFocus();
    // Typed text goes to the focused window, so the keys must wait until the field has the focus.
    // The second search below uses ChangeValue and needs no focus.
    gui_test::pumpUntil([&] { return wxWindow::FindFocus() == dialog.textField(); });
    wxUIActionSimulator().Text("1.5");
    gui_test::pump(3);
    gui_test::click(dialog.FindWindow(wxID_OK));
  });
  command(window, window->commands().find);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return driver.finished(); }, 10s));
  // The choices begin with ALL, which is not a grid column, so a choice's column is its index less
  // one: "idle mS" is choice 6 and column 5.
  EXPECT_EQ(window->lastColumn(), 5);
  EXPECT_EQ(window->lastComparison(), "is greater than");
  EXPECT_EQ(window->lastText(), "1.5");
  // Among the Target rows the first above 1.5 ms is READ16 (#6): grid row 3.
  EXPECT_EQ(panel->lastFoundRow(), 3);
  EXPECT_TRUE(panel->historyGrid()->IsInSelection(3, 0));

  MessageBoxAnswerer answers;
  answers.answer(wxID_OK);
  answers.answer(wxID_OK);
  // The search goes on after row 3 and stops at the end. If it wrapped round, it would find row 3
  // again, since that row still matches.
  command(window, window->commands().findNext);
  ASSERT_EQ(answers.dialogs.size(), 1u);
  EXPECT_EQ(answers.dialogs[0].title, "Message");
  EXPECT_EQ(answers.dialogs[0].message, "Search String not found");
  EXPECT_EQ(panel->lastFoundRow(), 3) << "the last found row stays";
  command(window, window->commands().findNext);
  ASSERT_EQ(answers.dialogs.size(), 2u) << "and Find Next repeats from the same place";
  EXPECT_EQ(answers.dialogs[1].message, "Search String not found");

  // With the HBA rows shown, the HBA row #4 comes first.
  toggle(window, window->commands().hbaCommands);
  // The message box answerer above is still in force here, but it lets the Find dialog through to
  // this driver.
  gui_test::ModalDriver<CommandHistorySearch> again([](CommandHistorySearch& dialog) {
    dialog.columnChoice()->SetStringSelection("idle mS");
    dialog.comparisonChoice()->SetStringSelection("is greater than");
    dialog.textField()->ChangeValue("1.5");
    gui_test::click(dialog.FindWindow(wxID_OK));
  });
  command(window, window->commands().find);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return again.finished(); }, 10s));
  // The joined rows are 0, 1, 2, 3, 4, 6, so record 4 comes before record 6. The number cell is
  // compared because the row index depends on which kinds are shown.
  EXPECT_EQ(cell(panel->historyGrid(), panel->lastFoundRow(), 0), "4");
}

TEST_F(CommandHistoryWindowTest, FindWithAllColumnsDoesNotLookAtTheDetails) {
  CommandHistoryFrame* window = openWindow();
  ASSERT_NE(window, nullptr);
  toggle(window, window->commands().hbaCommands);
  gui_test::ModalDriver<CommandHistorySearch> driver([](CommandHistorySearch& dialog) {
    dialog.columnChoice()->SetStringSelection("ALL");
    dialog.comparisonChoice()->SetStringSelection("contains");
    dialog.textField()->ChangeValue("qyrkernel");
    gui_test::click(dialog.FindWindow(wxID_OK));
  });
  // The Find dialog and the message box both open within the one command below, so this answerer
  // must be ready as well as the driver.
  MessageBoxAnswerer answers;
  answers.answer(wxID_OK);
  command(window, window->commands().find);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return driver.finished(); }, 10s));
  ASSERT_EQ(answers.dialogs.size(), 1u);
  EXPECT_EQ(answers.dialogs[0].message, "Search String not found");
  // ALL is choice 0, which less one gives -1. For the found row, -1 means that nothing has been
  // found yet.
  EXPECT_EQ(window->lastColumn(), -1);
  EXPECT_EQ(window->panel()->lastFoundRow(), -1);
}

TEST_F(CommandHistoryWindowTest, SaveTextWritesTheGoldenTextAndReportsAFileItCannotWrite) {
  CommandHistoryFrame* window = openWindow();
  ASSERT_NE(window, nullptr);
  // The golden text has the commands spelled out, which needs a wide enough cmd column. That
  // depends on the font, so the failure message gives the measured widths.
  ASSERT_FALSE(window->panel()->parser()->compact())
      << "a cmd column of " << window->panel()->historyGrid()->GetColSize(1) << " pixels; characters of "
      << window->panel()->characterWidth();
  // The golden file covers all the kinds. Target rows are on from the start, so the other two are
  // switched on here.
  toggle(window, window->commands().hbaCommands);
  toggle(window, window->commands().channelCommands);
  {
    // The dialog asks for the file (and before overwriting one); cancelled, nothing happens.
    FileDialogAnswerer answers;
    answers.answer(wxID_CANCEL);
    command(window, window->commands().saveText);
    ASSERT_EQ(answers.dialogs.size(), 1u);
    EXPECT_EQ(answers.dialogs[0].message, "Choose a file");
    ASSERT_EQ(answers.fileDialogStyles.size(), 1u);
    EXPECT_NE(answers.fileDialogStyles[0] & wxFD_SAVE, 0);
    EXPECT_NE(answers.fileDialogStyles[0] & wxFD_OVERWRITE_PROMPT, 0) << "asks before overwriting";
  }
  // The path the dialog gave (the toolkit's own dialog cannot be answered unshown).
  const std::filesystem::path file = frame_test::testFolder() / "zkv-window-history.txt";
  // A file left by an earlier run could make the comparison pass without anything being written.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(file);
  EXPECT_TRUE(window->saveTextTo(file.string()));
  EXPECT_EQ(history_fixture::readFile(file.string()),
            history_fixture::readFile(history_fixture::goldenPath("history_all.txt")));
  std::filesystem::remove(file);

  gui_test::DialogAnswerer answers;
  answers.answer(wxID_OK);
  // A folder cannot be opened for writing, which gives a failure that does not depend on file
  // permissions. The call returns false after its message box, and the box has to carry the
  // system's reason.
  EXPECT_FALSE(window->saveTextTo(frame_test::testFolder().string()));
  ASSERT_EQ(answers.dialogs.size(), 1u);
  EXPECT_EQ(answers.dialogs[0].title, "Save Text");
  EXPECT_NE(answers.dialogs[0].message.find("Is a directory"), std::string::npos) << answers.dialogs[0].message;
}

TEST_F(CommandHistoryWindowTest, ALowPanelLeavesTheCmdColumnNarrowAndShowsBareOpcodes) {
  auto* holder = new wxFrame(nullptr, wxID_ANY, "holder", wxDefaultPosition, wxSize(600, 400));
  auto* panel = new CmdHistoryPanel(holder, frame->sessionManager(), 0, wxID_ANY, wxDefaultPosition, wxSize(600, 380));
  const bool shown = panel->hasHistory();
  // The parser is consulted only when there is a history. The values are copied into locals
  // because the panel goes with its holder, and the assertions come after Destroy so that a
  // failing one leaves no window behind.
  const bool compact = shown && panel->parser()->compact();
  const std::vector<std::string> cmds =
      shown ? std::vector<std::string>{cell(panel->historyGrid(), 0, 1), cell(panel->historyGrid(), 2, 1)}
            : std::vector<std::string>{};
  const int characterWidth = panel->characterWidth();
  holder->Destroy();
  gui_test::pump(2);
  ASSERT_TRUE(shown);
  // 300 pixels to share leave the cmd column below 13 characters.
  EXPECT_TRUE(compact) << "characters of " << characterWidth << " pixels";
  // These are the rows that read "READ10 (28)" and "RDMA RETRY (c8)" in a wide column. In compact
  // form just the opcode in brackets is left.
  EXPECT_EQ(cmds, (std::vector<std::string>{"28", "c8"})) << "decoded again after the widths were fitted";
}

TEST_F(CommandHistoryWindowTest, WithoutARunningSessionTheWindowSaysSoAndItsCommandsAreOff) {
  // Session 7 is not running, so the window is built directly instead of through the shortcut. It
  // is freed by closing it, which the exit command at the end does.
  auto* window = new CommandHistoryFrame(frame->sessionManager(), 7);
  window->Show();
  gui_test::pump(2);
  CmdHistoryPanel* panel = window->panel();
  EXPECT_FALSE(panel->hasHistory());
  EXPECT_EQ(panel->historyGrid(), nullptr);
  EXPECT_EQ(panel->detailsGrid(), nullptr);
  ASSERT_NE(panel->note(), nullptr);
  EXPECT_EQ(panel->note()->GetLabel(), "No command history: the session is not running");
  wxMenuBar* bar = window->GetMenuBar();
  const CommandHistoryFrame::Commands& ids = window->commands();
  for (const int id : {ids.saveText, ids.find, ids.findNext, ids.hbaCommands, ids.channelCommands, ids.targetCommands})
    EXPECT_FALSE(bar->IsEnabled(id)) << id;
  EXPECT_TRUE(bar->IsEnabled(ids.exit));
  command(window, ids.exit);
  EXPECT_TRUE(gui_test::pumpUntil([] { return findHistoryWindow() == nullptr; }));
}

TEST_F(CommandHistoryWindowTest, TheWindowGoesWithTheMainWindow) {
  ASSERT_NE(openWindow(), nullptr);
  frame->Close(true);
  // A closed frame deletes itself, so the pointer is cleared to keep later code from using it.
  frame = nullptr;
  EXPECT_TRUE(gui_test::pumpUntil([] { return findHistoryWindow() == nullptr; }));
}

}  // namespace
