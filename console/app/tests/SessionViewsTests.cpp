// The main window's views: the View menu switches the left pane between nothing,
// the device panel and the plug-in panel, and a script name dropped on the device
// tree runs in session 0.
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "QyrDIF/RootDevice.h"
#include "console/gui/DevicePanel.h"
#include "console/gui/DeviceTreeCtrl.h"
#include "console/app/tests/FrameTestSupport.h"
#include "console/gui/PluginPanel.h"
#include "console/gui/PluginTreeCtrl.h"
#include "console/gui/SessionTreeCtrl.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

using frame_test::MainWindowTest;

// Works the View menu, the shortcut keys, the sash and a drop on the device tree through events,
// then checks which panel sits in the left pane, how wide the pane is and which marks are set. The
// device panel and the plug-in panel replace one another, and the window view means that neither
// is shown. The device tree tests install a lab of simulated adapters, clear the descriptors and
// then open the panel, in that order, since opening it discovers the adapters when there are no
// descriptors yet. An installed lab outlasts the test, so a guard puts the earlier one back.
constexpr int kDeviceTreeView = 230;
constexpr int kPluginView = 231;
constexpr int kWindowView = 232;
constexpr int kUncheckViews = 234;

// Offers two ways to send a menu command: click flips the item's mark first, as the toolkit does
// for a check item, while command leaves the marks alone. Tests that look at marks depend on the
// difference.
class SessionViewsTest : public MainWindowTest {
 protected:
  wxMenuBar* bar() const { return frame->GetMenuBar(); }
  // A click on a check item: the mark flips, then the command arrives.
  void click(int id) {
    bar()->Check(id, !bar()->IsChecked(id));
    command(id);
  }
  // The handler has run when ProcessWindowEvent returns. The two pumps let layout and pending
  // deletions follow before a test looks at the panels.
  void command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
    gui_test::pump(2);
  }
  // Counts direct children by their dynamic type. That finds a panel the view no longer points to,
  // which devicePanel() cannot show.
  template <typename T>
  int childrenOfType(wxWindow* parent) const {
    int count = 0;
    for (wxWindow* child : parent->GetChildren())
      if (dynamic_cast<T*>(child) != nullptr) ++count;
    return count;
  }
  UserViewPanel* view() const { return frame->userView(); }
};

TEST_F(SessionViewsTest, ViewMenuSwitchesTheLeftPane) {
  EXPECT_EQ(static_cast<int>(view()->splitPercent()), 0);
  EXPECT_TRUE(bar()->IsChecked(kWindowView));
  EXPECT_EQ(view()->devicePanel(), nullptr);

  click(kDeviceTreeView);
  ASSERT_NE(view()->devicePanel(), nullptr);
  EXPECT_FALSE(bar()->IsChecked(kWindowView));
  // The device view takes half of the width, the plug-in view further down 30 percent, and the
  // messages alone leave the left pane at 0.
  EXPECT_EQ(static_cast<int>(view()->splitPercent()), 50);
  EXPECT_GT(view()->devicePanel()->GetSize().GetWidth(), 100);

  click(kDeviceTreeView);  // unchecked again: messages only
  EXPECT_EQ(view()->devicePanel(), nullptr);
  EXPECT_TRUE(bar()->IsChecked(kWindowView));
  EXPECT_EQ(static_cast<int>(view()->splitPercent()), 0);

  click(kDeviceTreeView);
  // The device panel was opened again just before, so that the window view has something to close
  // and a mark to clear.
  click(kWindowView);
  EXPECT_EQ(view()->devicePanel(), nullptr);
  EXPECT_TRUE(bar()->IsChecked(kWindowView));
  EXPECT_FALSE(bar()->IsChecked(kDeviceTreeView));
  // A null devicePanel() would not reveal a panel left behind in the pane, so the children are
  // counted too.
  EXPECT_EQ(childrenOfType<DevicePanel>(view()->firstPane()), 0);

  click(kWindowView);  // a click on the checked item keeps it checked
  // The click cleared the mark before the command was sent, so the handler must have set it again.
  EXPECT_TRUE(bar()->IsChecked(kWindowView));

  command(kPluginView);
  ASSERT_NE(view()->pluginPanel(), nullptr);
  EXPECT_EQ(static_cast<int>(view()->splitPercent()), 30);
  EXPECT_FALSE(bar()->IsChecked(kWindowView));
  wxTreeCtrl* plugins = view()->pluginPanel()->tree();
  EXPECT_EQ(plugins->GetItemText(plugins->GetRootItem()), "Plugins");
  wxTreeItemIdValue cookie;
  EXPECT_EQ(plugins->GetItemText(plugins->GetFirstChild(plugins->GetRootItem(), cookie)), "Global");
  EXPECT_EQ(plugins->GetChildrenCount(plugins->GetRootItem(), false), 53u);

  click(kDeviceTreeView);  // the device view replaces the plug-in view
  EXPECT_EQ(view()->pluginPanel(), nullptr);
  ASSERT_NE(view()->devicePanel(), nullptr);

  command(kUncheckViews);
  // The device view's mark was set by the click before, so this command has a mark to clear. The
  // test does not look at which panel is left.
  EXPECT_FALSE(bar()->IsChecked(kWindowView));
  EXPECT_FALSE(bar()->IsChecked(kDeviceTreeView));
}

TEST_F(SessionViewsTest, ShowingTheDevicePanelTwiceLeavesOne) {
  // The menu handler is bypassed here, so the split is set by hand to give the pane a width.
  view()->setSplitPercent(50);
  view()->showDevicePanel();
  view()->showDevicePanel();
  gui_test::pump(2);
  EXPECT_EQ(childrenOfType<DevicePanel>(view()->firstPane()), 1);
  SessionTreeCtrl* sessions = view()->devicePanel()->scriptSplitter()->deviceSplitter()->sessionTree();
  EXPECT_EQ(sessions->GetItemText(sessions->GetRootItem()), "Sessions");
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = sessions->GetFirstChild(sessions->GetRootItem(), cookie);
  ASSERT_TRUE(first.IsOk());
  EXPECT_EQ(sessions->GetItemText(first), "Session 0");
  // With false, direct children are counted: one session, one item.
  EXPECT_EQ(sessions->GetChildrenCount(sessions->GetRootItem(), false), 1u);
  view()->closeDevicePanel();
  gui_test::pump(1);
  EXPECT_EQ(childrenOfType<DevicePanel>(view()->firstPane()), 0);
}

TEST_F(SessionViewsTest, DraggedSashTakesTheDevicePanelAlong) {
  click(kDeviceTreeView);
  ASSERT_NE(view()->devicePanel(), nullptr);
  const int height = view()->GetClientSize().GetHeight();
  // A finished drag built by hand. The width of its rectangle, 300, is what the first pane should
  // take over, and the height is the view's own.
  wxSashEvent drag(Splitter::kFirstPaneId, wxSASH_RIGHT);
  drag.SetEventObject(view()->firstPane());
  drag.SetDragRect(wxRect(0, 0, 300, height));
  drag.SetDragStatus(wxSASH_STATUS_OK);
  view()->ProcessWindowEvent(drag);
  gui_test::pump(2);
  EXPECT_EQ(view()->firstPane()->GetSize().GetWidth(), 300);
  // The panel stays 3 pixels narrower than the pane's client area: a client width of 300 would
  // give a panel of 297.
  EXPECT_EQ(view()->devicePanel()->GetSize().GetWidth(), view()->firstPane()->GetClientSize().GetWidth() - 3);
  EXPECT_EQ(view()->devicePanel()->scriptSplitter()->GetSize(), view()->devicePanel()->GetClientSize());
}

TEST_F(SessionViewsTest, ScriptDroppedOnTheDeviceTreeRunsInSessionZero) {
  const std::string path = writeScript("dropped.qx", "printf(\"dropped and run\\n\");\n");
  click(kDeviceTreeView);
  ASSERT_NE(view()->devicePanel(), nullptr);
  DeviceTreeCtrl* tree = view()->devicePanel()->scriptSplitter()->deviceSplitter()->deviceTree();
  wxRect rect;
  // The last argument asks for the rectangle of the text alone, so the point 2 pixels in and
  // halfway down lies on the root item's label.
  ASSERT_TRUE(tree->GetBoundingRect(tree->GetRootItem(), rect, true));
  auto* target = dynamic_cast<DnDDropTarget*>(tree->GetDropTarget());
  ASSERT_NE(target, nullptr);
  // The drop handler is called directly with the path as its text, so no mouse drag is needed.
  // True means that the drop was accepted.
  EXPECT_TRUE(target->OnDropText(rect.x + 2, rect.y + rect.height / 2, path));
  ASSERT_TRUE(gui_test::pumpUntil([&] { return sessionText().find("dropped and run") != std::string::npos; },
                                  std::chrono::milliseconds(10000)))
      << sessionText();
  // The line can show before the run is over, so the session is awaited before the window is
  // closed.
  EXPECT_TRUE(waitReady(0));
}

// The names below an item, in order.
std::vector<std::string> childNames(wxTreeCtrl* tree, const wxTreeItemId& item) {
  // The cookie carries the position from GetFirstChild to GetNextChild, so both calls must share
  // it. An item without children gives an empty list.
  std::vector<std::string> names;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
    names.push_back(tree->GetItemText(child).ToStdString());
  return names;
}

// Compares whole names among the direct children. Of equal names the first wins, and no match
// gives an invalid item.
wxTreeItemId childNamed(wxTreeCtrl* tree, const wxTreeItemId& item, const std::string& name) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
    if (tree->GetItemText(child) == name) return child;
  return {};
}

TEST_F(SessionViewsTest, TheDeviceTreeShowsTheLabsAdaptersAndDiscoversThemOnce) {
  sim::LabReadResult read = sim::readLabText(R"({"zkv_lab": 1, "adapters": [
      {"kind": "scsi", "name": "Simulated SAS HBA", "drives": [
        {"type": "scsi", "product": "SIM SAS 2TB", "blocks": 64}, {"type": "scsi", "product": "SIM BOOT", "blocks": 64}]},
      {"kind": "ata", "name": "Simulated AHCI Controller", "channels": [
        {"drives": [{"type": "ata", "product": "SIM SATA", "blocks": 64}]}]}]})",
                                             "lab.json", std::filesystem::temp_directory_path());
  // Asserted, because the lab is dereferenced and moved from below.
  ASSERT_TRUE(read.lab);
  // The lab the other tests see comes back afterwards.
  struct Restore {
    std::shared_ptr<const sim::LabModel> lab = sim::currentLab();
    ~Restore() { sim::installLab(lab); }
  } restore;
  // The guard above must have saved the current lab before this call, or it would put back the
  // test's own. Its destructor also runs when an ASSERT leaves the test early.
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  // The GUI thread's tree may be left from an earlier test without a lab: start afresh.
  QyrDIF::GetRootDeviceDescriptor()->clearChildren();

  click(kDeviceTreeView);
  ASSERT_NE(view()->devicePanel(), nullptr);
  DeviceTreeCtrl* tree = view()->devicePanel()->scriptSplitter()->deviceSplitter()->deviceTree();
  const wxTreeItemId root = tree->GetRootItem();
  EXPECT_EQ(tree->GetItemText(root), "Devices");
  // The scsi adapter is found one level down, below a node for its kind, while the ata adapter
  // stands directly under the root with its own name.
  EXPECT_EQ(childNames(tree, root), (std::vector<std::string>{"Virtual SCSI HBA", "Simulated AHCI Controller"}));
  const wxTreeItemId scsi = childNamed(tree, root, "Virtual SCSI HBA");
  EXPECT_EQ(childNames(tree, scsi), (std::vector<std::string>{"Simulated SAS HBA"}));
  EXPECT_TRUE(tree->IsExpanded(scsi));
  // Two levels under an adapter kind: the drives below the adapters are not shown.
  EXPECT_TRUE(childNames(tree, childNamed(tree, scsi, "Simulated SAS HBA")).empty());
  // The channel has no name in the lab text and is shown by its number, counted from 0.
  EXPECT_EQ(childNames(tree, childNamed(tree, root, "Simulated AHCI Controller")),
            (std::vector<std::string>{"ATA Channel 0"}));

  // Reopened: the same descriptors, nothing discovered again.
  const QyrDIF::CDeviceDescriptor* first = QyrDIF::GetRootDeviceDescriptor()->child(0);
  click(kDeviceTreeView);
  EXPECT_EQ(view()->devicePanel(), nullptr);
  click(kDeviceTreeView);
  ASSERT_NE(view()->devicePanel(), nullptr);
  // The earlier tree went away with its panel, so the pointer has to be fetched again before use.
  tree = view()->devicePanel()->scriptSplitter()->deviceSplitter()->deviceTree();
  // The same address shows that the descriptor was kept while the panel was closed.
  EXPECT_EQ(QyrDIF::GetRootDeviceDescriptor()->child(0), first);
  EXPECT_EQ(childNames(tree, tree->GetRootItem()),
            (std::vector<std::string>{"Virtual SCSI HBA", "Simulated AHCI Controller"}));
  // Closes the panel while the test's lab is still installed; the guard changes the lab at the end
  // of the scope.
  click(kDeviceTreeView);
}

TEST_F(SessionViewsTest, KeysRaiseThePluginViewAndNewSession) {
  frame->Raise();
  frame->promptBar()->focusPrompt();
  gui_test::pump(3);
  wxUIActionSimulator keys;
  keys.Char('p', wxMOD_CONTROL | wxMOD_ALT);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return view()->pluginPanel() != nullptr; })) << "Ctrl-Alt-P";
  // The same keys close the view again, and the mark goes back to the window view.
  keys.Char('p', wxMOD_CONTROL | wxMOD_ALT);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return view()->pluginPanel() == nullptr; }));
  EXPECT_TRUE(bar()->IsChecked(kWindowView));

  keys.Char('n', wxMOD_CONTROL | wxMOD_ALT);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return frame->sessionManager()->sessionCount() == 2; },
                                  std::chrono::milliseconds(10000)));
  // The new session has number 1. It is awaited so that the next keys do not close a session which
  // is still starting.
  ASSERT_TRUE(waitReady(1));
  keys.Char('w', wxMOD_CONTROL | wxMOD_ALT);
  EXPECT_TRUE(gui_test::pumpUntil([&] { return frame->sessionManager()->sessionCount() == 1; },
                                  std::chrono::milliseconds(10000)));
}

// The disks behind an LSI adapter's volumes hang under "Virtual Vendor LSI HBA", in
// a vendor API channel that takes the adapter's name; without an LSI adapter there
// is no such node.
TEST_F(SessionViewsTest, TheDeviceTreeShowsTheVendorLsiAdapterOnlyWithOne) {
  // One guard spans both rounds, so it keeps the lab from before the first install and not the one
  // from round one.
  struct Restore {
    std::shared_ptr<const sim::LabModel> lab = sim::currentLab();
    ~Restore() { sim::installLab(lab); }
  } restore;
  const char* labs[] = {
      R"({"zkv_lab": 1, "adapters": [
          {"kind": "lsi", "name": "Simulated LSI", "volumes": [{"disks": [{"type": "scsi", "blocks": 64}]}]},
          {"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 64}]}]})",
      R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 64}]}]})",
  };
  for (const char* text : labs) {
    // Compares addresses, not contents: text is a copy of the array's pointer, so this is true in
    // the first round.
    const bool withLsi = text == labs[0];
    SCOPED_TRACE(withLsi ? "with an LSI adapter" : "without one");
    sim::LabReadResult read = sim::readLabText(text, "lab.json", std::filesystem::temp_directory_path());
    ASSERT_TRUE(read.lab);
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
    // Needed in each round, since existing descriptors are reused when the panel opens and the
    // second round would still show the first lab's adapters.
    QyrDIF::GetRootDeviceDescriptor()->clearChildren();
    click(kDeviceTreeView);
    ASSERT_NE(view()->devicePanel(), nullptr);
    DeviceTreeCtrl* tree = view()->devicePanel()->scriptSplitter()->deviceSplitter()->deviceTree();
    const wxTreeItemId root = tree->GetRootItem();
    if (withLsi) {
      // The lsi adapter accounts for the first two nodes: the second lab differs by that adapter
      // alone and shows neither. The tarnwell adapter is in both labs and appears as bt0 in both
      // rounds.
      EXPECT_EQ(childNames(tree, root), (std::vector<std::string>{"Virtual Vendor LSI HBA", "Virtual SCSI HBA", "bt0"}));
      EXPECT_EQ(childNames(tree, childNamed(tree, root, "Virtual Vendor LSI HBA")), (std::vector<std::string>{"Simulated LSI"}));
    } else {
      EXPECT_EQ(childNames(tree, root), (std::vector<std::string>{"bt0"}));
    }
    EXPECT_EQ(childNames(tree, childNamed(tree, root, "bt0")), (std::vector<std::string>{"ScsiTarnwell Channel"}));
    // The item toggles, so the panel must be closed here for the next round's click to open it.
    click(kDeviceTreeView);
  }
}

}  // namespace
