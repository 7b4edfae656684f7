// The plug-in browser over a small plug-in list and a stand-in session manager:
// the tree, Enter on its items, and the parameter dialog driven from inside its
// modal loop by simulated keys and clicks.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

#include "PlugIns/framework/PlugInLoader.h"
#include "console/core/tests/BrowserTestPlugIns.h"
#include "console/gui/CmdsComboBox.h"
#include "console/gui/ParameterDlg.h"
#include "console/gui/ParameterGrid.h"
#include "console/gui/PluginComboBox.h"
#include "console/gui/PluginPanel.h"
#include "console/gui/PluginTreeCtrl.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "console/gui/tests/ModalDriver.h"
#include "console/gui/tests/ViewTestSupport.h"

namespace {

using gui_test::childTexts;
using gui_test::click;
using gui_test::FakeSessions;
using gui_test::LogCapture;
using gui_test::MessageBoxCatcher;
using gui_test::ModalDriver;
using gui_test::pressOn;
using gui_test::pump;
using gui_test::pumpUntil;

// Text that Execute is expected to append to the call it builds, so a run of zeta with value 5 is
// sent as "zeta(5);" followed directly by this. Copy leaves it out.
const char* const kComplete = "gprintf(\"Test Complete\");";

// Gives null when the dialog has no window with that id, or has one that is not a wxButton.
// click() then fails its own assertion and returns, and the calling test body carries on.
wxButton* button(wxWindow& dialog, int id) { return dynamic_cast<wxButton*>(dialog.FindWindow(id)); }

// Titles of the parameter dialogs now on screen. A dialog that Execute has merely hidden is still
// a top-level window, so the IsShown() test is what keeps it out of the list.
std::vector<std::string> shownDialogs() {
  std::vector<std::string> titles;
  for (wxWindow* window : wxTopLevelWindows)
    if (dynamic_cast<ParameterDlg*>(window) != nullptr && window->IsShown())
      titles.push_back(window->GetLabel().ToStdString());
  return titles;
}

// Builds a panel over the test plug-in list for each test. The default list belongs to
// PlugInLoader and not to the fixture, so it has to be swapped in and put back around every test.
class PluginBrowserTest : public gui_test::FrameTest {
 protected:
  // The old list is saved before it is replaced, and the test list is in place before the panel is
  // built, because the constructor is handed no list of its own. The frame is shown and raised
  // since the tests send real key presses and clicks, which need a visible window that can take
  // the focus.
  void SetUp() override {
    FrameTest::SetUp();
    previous = PlugInLoader::defaultPlugIns();
    PlugInLoader::setDefaultPlugIns(browser_test::kPlugIns);
    panel = new PluginPanel(frame, frame, &sessions, 1, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
    frame->Show();
    frame->Raise();
    panel->setSplitPercent(0);
    pump();
  }
  // The base teardown runs while the test list is still installed; the saved list comes back after
  // it. The other order would put the old list under windows built from the test one.
  void TearDown() override {
    FrameTest::TearDown();
    PlugInLoader::setDefaultPlugIns(previous);
  }

  PluginTreeCtrl* tree() const { return panel->tree(); }
  // Finds a plug-in under the root by its exact text, then a command under that plug-in. Without a
  // command it returns the plug-in's own item. A name that is not there gives an item whose IsOk()
  // is false.
  wxTreeItemId item(const std::string& plugIn, const std::string& command = "") const {
    wxTreeItemIdValue cookie;
    wxTreeItemId found = tree()->GetFirstChild(tree()->GetRootItem(), cookie);
    while (found.IsOk() && tree()->GetItemText(found) != plugIn)
      found = tree()->GetNextChild(tree()->GetRootItem(), cookie);
    if (!found.IsOk() || command.empty()) return found;
    // The parent is kept apart because found becomes the loop variable. The second GetFirstChild
    // starts the cookie afresh, so sharing it with the search above does no harm.
    const wxTreeItemId parent = found;
    for (found = tree()->GetFirstChild(parent, cookie); found.IsOk(); found = tree()->GetNextChild(parent, cookie))
      if (tree()->GetItemText(found) == command) return found;
    return found;
  }
  // Enter on the item through the X server; the body runs inside the dialog's
  // modal loop. False when no dialog came up or the loop never ended.
  bool open(const wxTreeItemId& target, std::function<void(ParameterDlg&)> body) {
    // The driver has to exist before the key is pressed: the modal loop runs inside pressOn's
    // pumping, and by then the driver's timer is the one thing that can reach the dialog and end
    // it.
    ModalDriver<ParameterDlg> driver(std::move(body));
    tree()->SelectItem(target);
    pressOn(tree(), WXK_RETURN);
    // A dialog that is hidden but still alive counts as closed here, which is the state Execute
    // leaves behind. If pressOn fails, it returns to this line and the wait decides the result.
    return pumpUntil([&] { return driver.finished(); }) && shownDialogs().empty();
  }
  // The dialog's Value cells.
  static std::vector<std::string> values(ParameterDlg& dialog) { return dialog.grid()->values(); }

  // Two running sessions, 2 and 5, so that a test can tell which one Execute picks. The panel
  // holds the address of this object, so it must live as long as the panel.
  FakeSessions sessions{{2, 5}};
  PlugInFactoryList previous;
  // Belongs to the frame as a window, so the fixture does not delete it. After a test destroys the
  // panel itself, neither this pointer nor tree() may be used.
  PluginPanel* panel = nullptr;
};

TEST_F(PluginBrowserTest, TreeListsPlugInsAndCommandsInTheSecondPane) {
  PluginTreeCtrl* t = tree();
  EXPECT_EQ(t->GetId(), 1010);
  EXPECT_EQ(t->GetName(), "treeCtrl");
  EXPECT_EQ(panel->GetName(), "panel");
  EXPECT_EQ(t->GetParent(), panel->splitter()->secondPane());
  EXPECT_TRUE(panel->splitter()->firstPane()->GetChildren().empty());
  EXPECT_EQ(t->GetItemText(t->GetRootItem()), "Plugins");
  EXPECT_TRUE(t->IsExpanded(t->GetRootItem()));
  // Plug-ins are expected unsorted: "Empty" stands before "Alpha".
  EXPECT_EQ(childTexts(t, t->GetRootItem()), (std::vector<std::string>{"Empty", "Alpha"}));
  // Commands are expected in an order that ignores case. A plain character comparison would put
  // "Wide" before "gamma", since capitals sort first.
  EXPECT_EQ(childTexts(t, item("Alpha")), (std::vector<std::string>{"Beta", "Delta", "gamma", "Wide", "zeta"}));
  EXPECT_TRUE(childTexts(t, item("Empty")).empty());
  // The 0 % split gives the whole panel to the tree.
  EXPECT_EQ(static_cast<int>(panel->splitter()->splitPercent()), 0);
  // Up to 4 pixels of the width may go to borders or the sash.
  EXPECT_GE(t->GetSize().GetWidth(), panel->GetClientSize().GetWidth() - 4);
  EXPECT_GT(t->GetSize().GetHeight(), 200);
}

TEST_F(PluginBrowserTest, EnterOnRootPlugInOrCommandWithoutParametersOpensNothing) {
  // Stands by in case a dialog does open: its modal loop would otherwise hold the test inside
  // pressOn. The body cancels it, and started() reports that it was there.
  ModalDriver<ParameterDlg> driver([](ParameterDlg& dialog) { dialog.EndModal(wxID_CANCEL); });
  for (const wxTreeItemId& target : {tree()->GetRootItem(), item("Alpha"), item("Empty"), item("Alpha", "gamma")}) {
    tree()->SelectItem(target);
    pressOn(tree(), WXK_RETURN);
    pump(5);
  }
  EXPECT_FALSE(driver.started());
  EXPECT_EQ(tree()->dialog(), nullptr);
  // Enter on "gamma", which has no parameters, does not run it either; it runs from the dialog, as
  // the test of the chosen command shows.
  EXPECT_TRUE(sessions.commands.empty());
}

TEST_F(PluginBrowserTest, DialogShowsTheParametersWithTheirDefaults) {
  // A failed ASSERT inside the body leaves just the lambda. The driver then finds the dialog still
  // modal, reports that as well and cancels it, so open() can still return true.
  ASSERT_TRUE(open(item("Alpha", "Delta"), [&](ParameterDlg& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Delta");
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_EQ(dialog.GetSize().GetWidth(), 500);
    ParameterGrid* grid = dialog.grid();
    EXPECT_EQ(grid->GetName(), "grid");
    ASSERT_EQ(grid->GetNumberRows(), 2);
    ASSERT_EQ(grid->GetNumberCols(), 2);
    EXPECT_EQ(grid->GetColLabelValue(0), "Attribute");
    EXPECT_EQ(grid->GetColLabelValue(1), "Value");
    EXPECT_EQ(grid->GetColSize(0), 180);
    EXPECT_EQ(grid->GetColSize(1), 140);
    EXPECT_EQ(grid->GetRowLabelSize(), 0);
    EXPECT_EQ(grid->GetCellValue(0, 0), "ctx");
    EXPECT_EQ(grid->GetCellValue(1, 0), "type");
    // A string default carries its quotes in the cell, while evpContext stands bare. The cell text
    // goes into the call as it is, giving Delta(evpContext,"sha1");.
    EXPECT_EQ(values(dialog), (std::vector<std::string>{"evpContext", "\"sha1\""}));
    EXPECT_TRUE(grid->IsReadOnly(1, 0));
    EXPECT_FALSE(grid->IsReadOnly(1, 1));
    EXPECT_EQ(grid->GetCellBackgroundColour(0, 0), *wxLIGHT_GREY);
    // wxGrid is made of several child windows, and the focus may sit on one of them, so a
    // descendant counts as well as the grid.
    const wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus == grid || grid->IsDescendant(const_cast<wxWindow*>(focus)));

    PluginComboBox* plugIns = dialog.pluginChoice();
    EXPECT_EQ(plugIns->GetId(), 1017);
    EXPECT_EQ(plugIns->GetName(), "comboBox");
    // "Plugins" is the prompt shown before a choice is made. The command choice does not exist
    // until a plug-in with commands has been chosen.
    EXPECT_EQ(plugIns->GetValue(), "Plugins");
    ASSERT_EQ(plugIns->GetCount(), 2u);
    EXPECT_EQ(plugIns->GetString(1), "Alpha");
    EXPECT_EQ(dialog.commandChoice(), nullptr);
    wxCheckBox* leaveOpen = dialog.leaveOpenBox();
    EXPECT_EQ(leaveOpen->GetId(), 1016);
    EXPECT_EQ(leaveOpen->GetLabel(), "Leave Dialog open");
    EXPECT_EQ(leaveOpen->GetName(), "check");
    EXPECT_FALSE(leaveOpen->IsChecked());
    const std::pair<int, const char*> buttons[] = {{1012, "Execute"}, {1013, "Defaults"}, {1014, "Cancel"}, {1015, "Copy"}};
    // Starting from 0 also requires the first button to lie below the top edge.
    int lastY = 0;
    for (const auto& [id, label] : buttons) {
      wxButton* b = button(dialog, id);
      ASSERT_NE(b, nullptr) << label;
      EXPECT_EQ(b->GetLabel(), label);
      EXPECT_EQ(b->GetName(), "button");
      EXPECT_GT(b->GetPosition().y, lastY) << label;  // one below the other, right of the grid
      EXPECT_GT(b->GetPosition().x, grid->GetPosition().x + grid->GetSize().x) << label;
      lastY = b->GetPosition().y;
    }
    click(button(dialog, ParameterDlg::ID_CANCEL));
  }));
  // Cancel ended the loop; the dialog was destroyed after it had returned.
  EXPECT_EQ(tree()->dialog(), nullptr);
  // The plug-in is remembered although the dialog was cancelled.
  EXPECT_EQ(tree()->lastPlugIn(), "Alpha");
  EXPECT_TRUE(sessions.commands.empty());
}

TEST_F(PluginBrowserTest, DialogIsSizedForItsParameters) {
  ASSERT_TRUE(open(item("Alpha", "Wide"), [&](ParameterDlg& dialog) {
    // Height is 17 per parameter plus 220: for the six of "Wide" that is 102 + 220 = 322. Half of
    // it, 161, and half the width, 250, give the centre used below.
    EXPECT_EQ(dialog.GetSize(), wxSize(500, 17 * 6 + 220));
    EXPECT_EQ(dialog.grid()->GetNumberRows(), 6);
    // Centred on the screen.
    const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
    const wxPoint centre = dialog.GetScreenRect().GetPosition() + wxPoint(250, (17 * 6 + 220) / 2);
    EXPECT_NEAR(centre.x, screen.GetWidth() / 2, 2);
    EXPECT_NEAR(centre.y, screen.GetHeight() / 2, 2);
    dialog.EndModal(wxID_CANCEL);
  }));
}

TEST_F(PluginBrowserTest, ExecuteRunsTheDefaultsInTheLowestRunningSession) {
  // zeta has one parameter, with default 5. The click ends the modal loop, so the body needs no
  // EndModal of its own.
  ASSERT_TRUE(open(item("Alpha", "zeta"), [&](ParameterDlg& dialog) { click(button(dialog, ParameterDlg::ID_EXECUTE)); }));
  ASSERT_EQ(sessions.commands.size(), 1u);
  EXPECT_EQ(sessions.commands[0].id, 2);
  EXPECT_EQ(sessions.commands[0].text, std::string("zeta(5);") + kComplete);
  EXPECT_EQ(sessions.commands[0].argument, 123456);
  EXPECT_TRUE(sessions.commands[0].flag);
  // Execute only hides the dialog; the next one opened replaces it.
  const wxWeakRef<ParameterDlg> hidden(tree()->dialog());
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->IsShown());

  // With no session running, Execute still closes the dialog, so open() succeeds, but the count of
  // commands stays at 1.
  sessions.running.clear();
  ASSERT_TRUE(open(item("Alpha", "Delta"), [&](ParameterDlg& dialog) { click(button(dialog, ParameterDlg::ID_EXECUTE)); }));
  EXPECT_EQ(sessions.commands.size(), 1u) << "no running session: nothing runs";
  // Gives wx the idle time in which windows waiting for destruction are deleted; the check of the
  // old dialog depends on it.
  pump(3);
  EXPECT_FALSE(hidden) << "the hidden dialog outlived the next one";
  ASSERT_NE(tree()->dialog(), nullptr);
  EXPECT_EQ(tree()->dialog()->GetTitle(), "Delta");
}

// Beta starts with "hi" in the first value and nothing in the second, so the first Execute is
// refused and leaves the dialog modal.
TEST_F(PluginBrowserTest, EmptyValueStopsExecuteAndTabOpensTheNextValue) {
  MessageBoxCatcher boxes;
  ASSERT_TRUE(open(item("Alpha", "Beta"), [&](ParameterDlg& dialog) {
    click(button(dialog, ParameterDlg::ID_EXECUTE));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, "Some data is missing! Correct and try again");
    EXPECT_EQ(boxes.boxes[0].caption, "Message");
    EXPECT_TRUE(boxes.boxes[0].style & wxOK);
    EXPECT_TRUE(sessions.commands.empty());
    EXPECT_TRUE(dialog.IsModal());

    // Tab from the first value opens the editor on the second; what is typed
    // there is taken by Execute.
    ParameterGrid* grid = dialog.grid();
    grid->SetGridCursor(0, 1);
    pressOn(grid, WXK_TAB);
    EXPECT_EQ(grid->GetGridCursorRow(), 1);
    // Column 0 is selected too, although the cursor is in column 1: Tab selects the whole row.
    EXPECT_TRUE(grid->IsInSelection(1, 0));
    ASSERT_TRUE(grid->IsCellEditControlEnabled());
    wxUIActionSimulator().Text("3");
    pump(3);
    // The editor is still open at this click, so Execute has to take over its text before reading
    // the cells. Otherwise the second value would still be empty and another message box would
    // appear.
    click(button(dialog, ParameterDlg::ID_EXECUTE));
  }));
  ASSERT_EQ(sessions.commands.size(), 1u);
  EXPECT_EQ(sessions.commands[0].text, std::string("Beta(\"hi\",3);") + kComplete);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(PluginBrowserTest, GridKeysWalkTheValues) {
  ASSERT_TRUE(open(item("Alpha", "Delta"), [&](ParameterDlg& dialog) {
    ParameterGrid* grid = dialog.grid();
    grid->SetGridCursor(1, 1);
    pressOn(grid, WXK_TAB);  // the last row: back to the first
    EXPECT_EQ(grid->GetGridCursorRow(), 0);
    EXPECT_EQ(grid->GetGridCursorCol(), 1);
    EXPECT_TRUE(grid->IsInSelection(0, 1));
    EXPECT_TRUE(grid->IsCellEditControlEnabled());
    // Sent straight to the focused editor. pressOn would first move the focus to the grid, and the
    // key would no longer reach the open editor.
    wxUIActionSimulator().Char(WXK_RETURN);  // one row down, editor closed
    pump(3);
    EXPECT_EQ(grid->GetGridCursorRow(), 1);
    EXPECT_FALSE(grid->IsCellEditControlEnabled());
    // Opening an editor and leaving it without typing changes no value.
    EXPECT_EQ(values(dialog), (std::vector<std::string>{"evpContext", "\"sha1\""}));
    click(button(dialog, ParameterDlg::ID_CANCEL));
  }));
}

TEST_F(PluginBrowserTest, LeaveDialogOpenRunsAgainWithTheNewValues) {
  ASSERT_TRUE(open(item("Alpha", "zeta"), [&](ParameterDlg& dialog) {
    click(dialog.leaveOpenBox());
    ASSERT_TRUE(dialog.leaveOpenBox()->IsChecked());
    click(button(dialog, ParameterDlg::ID_EXECUTE));
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_TRUE(dialog.IsShown());
    // Written into the cell directly, with no editor involved. The second call must read the grid
    // again and send 7, not repeat the 5.
    dialog.grid()->SetCellValue(0, 1, "7");
    click(button(dialog, ParameterDlg::ID_EXECUTE));
    EXPECT_TRUE(dialog.IsModal());
    click(button(dialog, ParameterDlg::ID_CANCEL));
  }));
  ASSERT_EQ(sessions.commands.size(), 2u);
  EXPECT_EQ(sessions.commands[0].text, std::string("zeta(5);") + kComplete);
  EXPECT_EQ(sessions.commands[1].text, std::string("zeta(7);") + kComplete);
  // Cancel destroys the dialog even after two runs, whereas Execute without the box ticked would
  // have left it hidden.
  EXPECT_EQ(tree()->dialog(), nullptr);
}

TEST_F(PluginBrowserTest, CopyPutsTheCallOnTheClipboardAndEscapeCloses) {
  LogCapture log;
  MessageBoxCatcher boxes;
  ASSERT_TRUE(open(item("Alpha", "Beta"), [&](ParameterDlg& dialog) {
    click(button(dialog, ParameterDlg::ID_COPY));  // an empty value is copied as it is
    // wx may hold log messages back until a flush, so the captured lines are complete after this
    // call.
    wxLog::FlushActive();
    EXPECT_TRUE(dialog.IsModal());
    pressOn(dialog.grid(), WXK_ESCAPE);
  }));
  EXPECT_EQ(tree()->dialog(), nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(sessions.commands.empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Command was copied to clipboard!"});
  // The clipboard must be open while it is read and closed again for other users. The text is read
  // after the dialog has gone, so it must not depend on it.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  EXPECT_EQ(text.GetText(), "Beta(\"hi\",);");
}

TEST_F(PluginBrowserTest, DefaultsPutsBackEveryDefault) {
  ASSERT_TRUE(open(item("Alpha", "Delta"), [&](ParameterDlg& dialog) {
    // One value is changed and the other emptied, so both kinds of edit have to be undone.
    dialog.grid()->SetCellValue(0, 1, "mine");
    dialog.grid()->SetCellValue(1, 1, "");
    click(button(dialog, ParameterDlg::ID_DEFAULTS));
    EXPECT_EQ(values(dialog), (std::vector<std::string>{"evpContext", "\"sha1\""}));
    dialog.Close();  // the close box acts as Cancel
    pump(2);
  }));
  EXPECT_EQ(tree()->dialog(), nullptr);
}

TEST_F(PluginBrowserTest, TypingIntoTheChoicesOnlyBeeps) {
  ASSERT_TRUE(open(item("Alpha", "zeta"), [&](ParameterDlg& dialog) {
    PluginComboBox* plugIns = dialog.pluginChoice();
    // The key reaches the choice, yet its prompt stays and no text is taken. The same holds for
    // the command choice further down.
    pressOn(plugIns, 'x');
    EXPECT_EQ(plugIns->GetValue(), "Plugins");
    plugIns->SetValue("Alpha");  // a choice from its list
    pump(2);
    CmdsComboBox* commands = dialog.commandChoice();
    ASSERT_NE(commands, nullptr);
    pressOn(commands, 'q');
    EXPECT_EQ(commands->GetValue(), "Cmds");
    EXPECT_TRUE(dialog.IsModal());
    // Escape closes the dialog from a choice as well as from the grid.
    pressOn(commands, WXK_ESCAPE);
  }));
  EXPECT_EQ(tree()->dialog(), nullptr);
  EXPECT_TRUE(sessions.commands.empty());
}

TEST_F(PluginBrowserTest, ChosenCommandBecomesTheDialogsCommand) {
  ASSERT_TRUE(open(item("Alpha", "zeta"), [&](ParameterDlg& dialog) {
    dialog.pluginChoice()->SetValue("Empty");  // no commands: nothing changes
    pump(2);
    EXPECT_EQ(dialog.commandChoice(), nullptr);
    dialog.pluginChoice()->SetValue("Alpha");
    pump(2);
    CmdsComboBox* commands = dialog.commandChoice();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->GetId(), 1018);
    EXPECT_EQ(commands->GetValue(), "Cmds");
    // The same five commands in the same order as in the tree, so index 4 is "zeta".
    ASSERT_EQ(commands->GetCount(), 5u);
    EXPECT_EQ(commands->GetString(0), "Beta");
    EXPECT_EQ(commands->GetString(4), "zeta");

    commands->SetValue("Wide");
    pump(2);
    EXPECT_EQ(dialog.GetTitle(), "Wide");
    EXPECT_EQ(dialog.grid()->GetNumberRows(), 6);
    EXPECT_EQ(dialog.GetSize().GetHeight(), 17 * 6 + 220);
    // Going from six parameters to two shows that surplus rows are removed and that the attribute
    // cells of the refilled grid are read-only again.
    commands->SetValue("Delta");
    pump(2);
    EXPECT_EQ(dialog.GetTitle(), "Delta");
    ASSERT_EQ(dialog.grid()->GetNumberRows(), 2);
    EXPECT_EQ(dialog.grid()->GetCellValue(1, 0), "type");
    EXPECT_TRUE(dialog.grid()->IsReadOnly(1, 0));
    dialog.grid()->SetCellValue(0, 1, "ctx2");
    click(button(dialog, ParameterDlg::ID_DEFAULTS));  // the chosen command's defaults
    EXPECT_EQ(values(dialog), (std::vector<std::string>{"evpContext", "\"sha1\""}));
    // Without this the first Execute would end the loop, and "gamma" could not be chosen in the
    // same dialog.
    click(dialog.leaveOpenBox());
    click(button(dialog, ParameterDlg::ID_EXECUTE));

    // A command without parameters: an empty grid and an empty call.
    dialog.commandChoice()->SetValue("gamma");
    pump(2);
    EXPECT_EQ(dialog.GetTitle(), "gamma");
    EXPECT_EQ(dialog.grid()->GetNumberRows(), 0);
    // With no rows there is no empty value to refuse, so the call goes out as "gamma();".
    click(button(dialog, ParameterDlg::ID_EXECUTE));
    click(button(dialog, ParameterDlg::ID_CANCEL));
  }));
  ASSERT_EQ(sessions.commands.size(), 2u);
  EXPECT_EQ(sessions.commands[0].text, std::string("Delta(evpContext,\"sha1\");") + kComplete);
  EXPECT_EQ(sessions.commands[1].text, std::string("gamma();") + kComplete);
}

// The body does nothing but destroy the panel. The driver checks the dialog as soon as the body
// returns, with no pumping in between, so destroying the panel must itself end the modal loop.
// What follows uses the weak reference and the window list, because panel and tree() are no longer
// valid.
TEST_F(PluginBrowserTest, PanelClosedUnderTheOpenDialogEndsItSafely) {
  const wxWeakRef<PluginPanel> closed(panel);
  ASSERT_TRUE(open(item("Alpha", "zeta"), [&](ParameterDlg&) { panel->Destroy(); }));
  pump(3);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(shownDialogs().empty());
  EXPECT_TRUE(sessions.commands.empty());
}

}  // namespace
