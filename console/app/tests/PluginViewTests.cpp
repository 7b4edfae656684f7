// The plug-in view of the main window over the 53 built-in plug-ins: a command
// opened from the tree and executed runs in the session, and a command chosen in
// the dialog runs in its place.
#include <wx/uiaction.h>

#include <string>

#include "console/app/tests/FrameTestSupport.h"
#include "console/gui/CmdsComboBox.h"
#include "console/gui/ParameterDlg.h"
#include "console/gui/ParameterGrid.h"
#include "console/gui/PluginComboBox.h"
#include "console/gui/PluginPanel.h"
#include "console/gui/PluginTreeCtrl.h"
#include "console/gui/tests/ModalDriver.h"
#include "console/gui/tests/ViewTestSupport.h"

namespace {

using gui_test::click;
using gui_test::ModalDriver;
using gui_test::pressOn;

// Opens the plug-in view by menu command before each test, picks a command in the tree with Enter
// and works the parameter dialog from inside its modal loop. The effect is then checked from two
// sides: the global window reports the end of the run, and a second script prints the state which
// the command left behind. That second script has to wait until session 0 is ready again. Values
// read in the dialog are copied to locals of the test and compared after the dialog has gone.
constexpr int kPluginView = 231;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PluginViewTest : public frame_test::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    wxCommandEvent show(wxEVT_MENU, kPluginView);
    show.SetEventObject(frame);
    frame->ProcessWindowEvent(show);
    gui_test::pump(2);
    ASSERT_NE(frame->userView()->pluginPanel(), nullptr);
  }
  PluginTreeCtrl* tree() const { return frame->userView()->pluginPanel()->tree(); }
  // Looks at direct children and compares the whole text. No match gives an invalid item, which
  // open turns into false.
  wxTreeItemId child(const wxTreeItemId& parent, const wxString& text) const {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree()->GetFirstChild(parent, cookie); item.IsOk();
         item = tree()->GetNextChild(parent, cookie))
      if (tree()->GetItemText(item) == text) return item;
    return wxTreeItemId();
  }
  // Enter on the command's item; the body runs inside the dialog's modal loop.
  bool open(const wxString& plugIn, const wxString& command, std::function<void(ParameterDlg&)> body) {
    const wxTreeItemId item = child(child(tree()->GetRootItem(), plugIn), command);
    if (!item.IsOk()) return false;
    // The driver has to exist before Enter is pressed, because the dialog then holds control in
    // its own modal loop and the body must run there. The body refers to locals of the test, which
    // stay alive since open waits for the driver.
    ModalDriver<ParameterDlg> driver(std::move(body));
    frame->Raise();
    tree()->SelectItem(item);
    pressOn(tree(), WXK_RETURN);
    return gui_test::pumpUntil([&] { return driver.finished(); }, std::chrono::milliseconds(10000));
  }
  bool globalShows(const std::string& part) {
    return gui_test::pumpUntil([&] { return contains(globalText(), part); }, std::chrono::milliseconds(10000));
  }
};

TEST_F(PluginViewTest, ExecuteRunsTheDefaultsInTheSession) {
  EXPECT_EQ(tree()->GetItemText(tree()->GetRootItem()), "Plugins");
  // With false the count stops at direct children, so 53 is the number of plug-ins without their
  // commands.
  EXPECT_EQ(tree()->GetChildrenCount(tree()->GetRootItem(), false), 53u);
  EXPECT_EQ(gui_test::childTexts(tree(), child(tree()->GetRootItem(), "Timer")).front(), "ctime");
  // A seed of 77 beforehand gives the later 0 its meaning: if the dialog's command did nothing,
  // getseed1 would not print the dialog's default.
  ASSERT_TRUE(runScript("seed.qx", "seed1(77);\n"));

  std::string text;
  ASSERT_TRUE(open("Random", "seed1", [&](ParameterDlg& dialog) {
    text = dialog.grid()->GetCellValue(0, 0).ToStdString() + "=" + dialog.grid()->GetCellValue(0, 1).ToStdString();
    click(dialog.FindWindow(ParameterDlg::ID_EXECUTE));
  }));
  EXPECT_EQ(text, "Seed=0");
  EXPECT_TRUE(globalShows("Test Complete")) << globalText();
  ASSERT_TRUE(waitReady(0));
  ASSERT_TRUE(runScript("getseed.qx", "printf(\"seed1 %u\\n\", getseed1());\n"));
  EXPECT_TRUE(contains(sessionText(), "seed1 0\n")) << sessionText();
}

TEST_F(PluginViewTest, ChosenCommandRunsInItsPlace) {
  std::vector<std::string> defaults;
  ASSERT_TRUE(open("Random", "seed1", [&](ParameterDlg& dialog) {
    dialog.pluginChoice()->SetValue("Memory");  // a choice from the list
    gui_test::pump(2);
    ASSERT_NE(dialog.commandChoice(), nullptr);
    dialog.commandChoice()->SetValue("fillhex");
    gui_test::pump(2);
    defaults = dialog.grid()->values();
    // Tab opens the editor on the next value; the typed text replaces it.
    dialog.grid()->SetGridCursor(0, 1);
    pressOn(dialog.grid(), WXK_TAB);
    wxUIActionSimulator().Text("0x5A");
    gui_test::pump(3);
    click(dialog.FindWindow(ParameterDlg::ID_EXECUTE));
  }));
  // These were read before the edit. The cursor starts on row 0, Tab moves it to row 1, and so 0x0
  // becomes 0x5A while wbuf and 1 stay; the script below then finds 5A in wbuf[0].
  EXPECT_EQ(defaults, (std::vector<std::string>{"wbuf", "0x0", "1"}));
  EXPECT_TRUE(globalShows("Test Complete")) << globalText();
  ASSERT_TRUE(waitReady(0));
  ASSERT_TRUE(runScript("wbuf.qx", "printf(\"wbuf %X\\n\", wbuf[0]);\n"));
  EXPECT_TRUE(contains(sessionText(), "wbuf 5A\n")) << sessionText();
}

}  // namespace
