// The device panel's nest: the script tree over a real folder, the editor started
// from its menu, the session tree and the drop of a script name on the device tree.
#include <unistd.h>
#include <wx/log.h>
#include <wx/menu.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/gui/DevicePanel.h"
#include "console/gui/DeviceTreeCtrl.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "console/gui/tests/ViewTestSupport.h"
#include "console/gui/ScriptTreeCtrl.h"
#include "console/core/SessionManager.h"
#include "console/gui/SessionTreeCtrl.h"

namespace {

using gui_test::childTexts;
using gui_test::FakeSessions;
using gui_test::FrameTest;
using gui_test::LogCapture;

using ScopedEnv = zkvtest::ScopedEnvironment;

// Stream buffer iterators copy each byte as it is, line breaks included, where formatted reading
// would drop white space. A file that cannot be opened gives an empty string, so the caller's
// comparison fails and nothing is thrown.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SessionViewTest : public FrameTest {
 protected:
  // The folder and ZKV_SCRIPT_PATH must be in place before a test calls showPanel, because the
  // script tree is already filled when the panel comes back. The process id keeps parallel runs
  // apart, and remove_all clears what an earlier process with the same id may have left.
  void SetUp() override {
    FrameTest::SetUp();
    folder = std::filesystem::temp_directory_path() / ("zkv_views_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "x.qx");  // a folder, not a script
    // Each temporary stream closes at the end of its statement, so the file exists before the next
    // name. The .txt name is there to be left out of the tree.
    for (const char* name : {"b.qx", "a.qx", "c.rqx", "d.txt"}) std::ofstream(folder / name) << "\n";
    scriptPath.emplace("ZKV_SCRIPT_PATH", folder.string());
  }
  // The base class takes its frame down first, then the variable gets its former value back, and
  // the folder goes last, so the variable does not outlive the folder it names.
  void TearDown() override {
    FrameTest::TearDown();
    scriptPath.reset();
    std::filesystem::remove_all(folder);
  }
  // The whole nest in the frame, shown and laid out.
  DevicePanel* showPanel(SessionManager* sessions) {
    // No test deletes the panel: a wxWidgets child window is destroyed together with its parent.
    auto* panel = new DevicePanel(frame, frame, sessions, 1, wxID_ANY, wxPoint(0, 0), wxSize(700, 500));
    frame->Show();
    // The split is set on a shown frame and the events are then pumped, so that sizes and item
    // rectangles read by the tests come from a finished layout.
    panel->setSplitPercent(50);
    gui_test::pump();
    return panel;
  }

  std::filesystem::path folder;
  // Optional, so that the override starts in SetUp, once the folder name is known, and ends at a
  // chosen step of TearDown.
  std::optional<ScopedEnv> scriptPath;
};

TEST_F(SessionViewTest, ScriptTreeListsQxThenRqxFilesOfTheFolder) {
  FakeSessions sessions({0});
  ScriptTreeCtrl* tree = showPanel(&sessions)->scriptSplitter()->scriptTree();
  EXPECT_EQ(tree->GetId(), ScriptSplitter::kScriptTreeId);
  const wxTreeItemId root = tree->GetRootItem();
  EXPECT_EQ(tree->GetItemText(root).ToStdString(), folder.string() + "/");
  EXPECT_TRUE(tree->IsExpanded(root));
  const std::vector<std::string> children = childTexts(tree, root);
  // Must stop the test on failure, since the lines below step two past begin() and read index 2.
  // Three of the five entries remain: the folder x.qx and d.txt are dropped.
  ASSERT_EQ(children.size(), 3u);
  // The two .qx names in the file system's order, then the .rqx name.
  EXPECT_EQ(std::set<std::string>(children.begin(), children.begin() + 2), (std::set<std::string>{"a.qx", "b.qx"}));
  EXPECT_EQ(children[2], "c.rqx");

  // A folder that does not exist: the root alone.
  ScopedEnv missing("ZKV_SCRIPT_PATH", (folder / "none").string());
  // The inner override hides the fixture's value until the end of this scope, and fillTree reads
  // the variable anew. The root is fetched again below, as the earlier id may belong to an item
  // that the refill removed.
  tree->fillTree();
  EXPECT_EQ(tree->GetItemText(tree->GetRootItem()).ToStdString(), (folder / "none").string() + "/");
  EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem()), 0u);
}

TEST_F(SessionViewTest, EditStartsTheEditorWithTheFullPathAfterDashes) {
  FakeSessions sessions({0});
  ScriptTreeCtrl* tree = showPanel(&sessions)->scriptSplitter()->scriptTree();

  const std::unique_ptr<wxMenu> menu = ScriptTreeCtrl::makeContextMenu();
  ASSERT_EQ(menu->GetMenuItemCount(), 1u);
  const wxMenuItem* edit = menu->FindItemByPosition(0);
  // The literal pins the number itself; comparing with kEditId would still pass if the constant
  // changed.
  EXPECT_EQ(edit->GetId(), 257);
  EXPECT_EQ(edit->GetItemLabel().ToStdString(), "&Edit");
  EXPECT_EQ(edit->GetHelp().ToStdString(), "Edit the Script");

  // The editor records its arguments, one a line.
  const std::filesystem::path editor = folder / "editor.sh";
  const std::filesystem::path record = folder / "argv.txt";
  // The script writes to a .part file and then renames it. The record therefore appears only when
  // it is complete, and the wait below, which looks just for its existence, cannot read half of
  // it.
  std::ofstream(editor) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '"
                        << record.string() << ".part' '" << record.string() << "'\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  // The value holds a program and an option, so the test also shows that it is split at the blank:
  // -w arrives as an argument of its own.
  ScopedEnv visual("VISUAL", editor.string() + " -w");

  wxTreeItemIdValue cookie;
  // Directory order is not fixed, so the item is looked up by its text and not taken by position.
  wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie);
  while (item.IsOk() && tree->GetItemText(item) != "a.qx") item = tree->GetNextChild(tree->GetRootItem(), cookie);
  ASSERT_TRUE(item.IsOk());
  // The menu command carries no item; the selection tells the handler which script to open.
  tree->SelectItem(item);
  wxCommandEvent command(wxEVT_MENU, ScriptTreeCtrl::kEditId);
  command.SetEventObject(tree);
  tree->GetEventHandler()->ProcessEvent(command);
  // The editor is a separate process, so its result arrives some time after ProcessEvent has
  // returned.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return std::filesystem::exists(record); }));
  // Three arguments in order: the option from VISUAL, the dashes that end the options, and the
  // full path, which thus cannot be taken for an option.
  EXPECT_EQ(readFile(record), "-w\n--\n" + folder.string() + "/a.qx\n");
}

TEST_F(SessionViewTest, DragWithNothingSelectedOnlyLogs) {
  FakeSessions sessions({0});
  ScriptTreeCtrl* tree = showPanel(&sessions)->scriptSplitter()->scriptTree();
  tree->UnselectAll();
  LogCapture log;
  // The event names the root item although nothing is selected, so the handler has to go by the
  // selection.
  wxTreeEvent drag(wxEVT_TREE_BEGIN_DRAG, tree, tree->GetRootItem());
  tree->GetEventHandler()->ProcessEvent(drag);
  // wxLog may hold messages back until it is flushed; without this the capture could still be
  // empty.
  wxLog::FlushActive();
  EXPECT_EQ(log.lines, std::vector<std::string>{"What happened, no data selected for drag!"});
  EXPECT_TRUE(sessions.commands.empty());
}

TEST_F(SessionViewTest, SessionTreeListsTheRunningSessions) {
  // The gap between the ids shows that the labels carry the session's id: the second entry is
  // "Session 3", not "Session 1".
  FakeSessions sessions({0, 3});
  DevicePanel* panel = showPanel(&sessions);
  DeviceSplitter* devices = panel->scriptSplitter()->deviceSplitter();
  EXPECT_EQ(devices->orientation(), 0);
  EXPECT_EQ(static_cast<int>(devices->splitPercent()), 30);
  EXPECT_EQ(panel->scriptSplitter()->orientation(), 1);
  EXPECT_EQ(static_cast<int>(panel->scriptSplitter()->splitPercent()), 50);
  SessionTreeCtrl* sessionTree = devices->sessionTree();
  EXPECT_EQ(sessionTree->GetItemText(sessionTree->GetRootItem()).ToStdString(), "Sessions");
  EXPECT_EQ(childTexts(sessionTree, sessionTree->GetRootItem()), (std::vector<std::string>{"Session 0", "Session 3"}));
  // No device framework: the root alone.
  DeviceTreeCtrl* deviceTree = devices->deviceTree();
  EXPECT_EQ(deviceTree->GetItemText(deviceTree->GetRootItem()).ToStdString(), "Devices");
  EXPECT_EQ(deviceTree->GetChildrenCount(deviceTree->GetRootItem()), 0u);
  // Each tree fills its pane but for the sash.
  const wxSize pane = devices->firstPane()->GetClientSize();
  EXPECT_EQ(sessionTree->GetSize().GetWidth(), pane.GetWidth());
  // The height may fall short by up to 8 pixels, which leaves room for the sash below the tree.
  EXPECT_GE(sessionTree->GetSize().GetHeight(), pane.GetHeight() - 8);
  // Guards the comparisons above, which two collapsed panes of equal width would also satisfy.
  EXPECT_GT(pane.GetWidth(), 100);
}

class DropTest : public SessionViewTest {
 protected:
  // Returns void because the ASSERT macros leave the function with a plain return. The sessions
  // are a member, so they outlive the panel that holds their address.
  void open(std::vector<int> running) {
    sessions.emplace(std::move(running));
    devices = showPanel(&*sessions)->scriptSplitter()->deviceSplitter();
    tree = devices->deviceTree();
    target = dynamic_cast<DnDDropTarget*>(tree->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxRect rect;
    // The last argument asks for the rectangle of the label alone. The call fails for an item that
    // is not visible, hence the need for a panel already laid out.
    ASSERT_TRUE(tree->GetBoundingRect(tree->GetRootItem(), rect, true));
    onItem = rect.GetPosition() + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2);
    const wxSize size = tree->GetClientSize();
    // At least 20 free pixels under the root item make sure that belowItems, 5 pixels above the
    // lower edge, hits no item.
    ASSERT_GT(size.GetHeight(), rect.GetBottom() + 20);
    belowItems = wxPoint(size.GetWidth() / 2, size.GetHeight() - 5);
  }
  // A tree without sessions gives an empty list, the same answer as a session without scripts.
  std::vector<std::string> firstSessionChildren() {
    SessionTreeCtrl* sessionTree = devices->sessionTree();
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = sessionTree->GetFirstChild(sessionTree->GetRootItem(), cookie);
    return first.IsOk() ? childTexts(sessionTree, first) : std::vector<std::string>{};
  }

  std::optional<FakeSessions> sessions;
  DeviceSplitter* devices = nullptr;
  DeviceTreeCtrl* tree = nullptr;
  DnDDropTarget* target = nullptr;
  wxPoint onItem, belowItems;
};

TEST_F(DropTest, ScriptNameDroppedOnAnItemRunsInTheFirstRunningSession) {
  // With 2 and 5 running, the command must go to id 2: the first in the list, not session 0 and
  // not the last.
  open({2, 5});
  EXPECT_TRUE(target->OnDropText(onItem.x, onItem.y, "foo.qx"));
  ASSERT_EQ(sessions->commands.size(), 1u);
  EXPECT_EQ(sessions->commands[0].id, 2);
  EXPECT_EQ(sessions->commands[0].text, "run \"foo.qx\"");
  EXPECT_EQ(sessions->commands[0].argument, 0);
  EXPECT_TRUE(sessions->commands[0].flag);
  // The dropped name also shows up under that session in the session tree.
  EXPECT_EQ(firstSessionChildren(), std::vector<std::string>{"foo.qx"});
}

TEST_F(DropTest, DropOffTheItemsEmptyOrNotAPlainNameDoesNothing) {
  open({0});
  // A drop that hits no item, or brings no text, still returns true; only text refused as a name
  // returns false. Neither case sends a command.
  EXPECT_TRUE(target->OnDropText(belowItems.x, belowItems.y, "foo.qx"));
  EXPECT_TRUE(target->OnDropText(onItem.x, onItem.y, ""));
  // Text from another program that would bend the command.
  EXPECT_FALSE(target->OnDropText(onItem.x, onItem.y, "a.qx\"; quit(0); \""));
  EXPECT_FALSE(target->OnDropText(onItem.x, onItem.y, "a.qx\nb.qx"));
  EXPECT_TRUE(sessions->commands.empty());
  EXPECT_TRUE(firstSessionChildren().empty());
}

TEST_F(DropTest, NoRunningSessionRunsNothing) {
  open({});
  // The drop is accepted as such, but there is no session to take the command.
  EXPECT_TRUE(target->OnDropText(onItem.x, onItem.y, "foo.qx"));
  EXPECT_TRUE(sessions->commands.empty());
}

}  // namespace
