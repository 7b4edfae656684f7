/*
 * Checks what the status panel shows for its sessions by feeding it events through a real router
 * and reading the labels and gauges back. A test first adds sessions, then posts events or selects
 * a row; events for a session that was not added must leave the rows alone. Selections are
 * followed outwards in two ways, through a recording host and through a menu command counted on
 * the frame. Rows are addressed by their visible position, which equals the session id just as
 * long as sessions were added from 0 upwards, none was removed and nothing was scrolled.
 */
#include <wx/settings.h>

#include <vector>

#include "console/gui/tests/GuiTestSupport.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/gui/ScriptStatusPanelHost.h"
#include "console/core/ZKVEventRouter.h"

namespace {

using gui_test::FrameTest;
using gui_test::pump;

// Records the ids it is told about, in order and with repeats, so a test sees a missing call as
// well as a doubled one.
class SelectionHost : public ScriptStatusPanelHost {
 public:
  void selectSession(int sessionId) override { selected.push_back(sessionId); }
  std::vector<int> selected;
};

class ScriptStatusPanelTest : public FrameTest {
 protected:
  // The handler is bound before the panel exists, so a focus request sent during construction
  // would be counted too.
  void SetUp() override {
    FrameTest::SetUp();
    frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { ++focusRequests; }, ScriptStatusPanel::kFocusPromptId);
    panel = new ScriptStatusPanel(frame, &host, &router);
  }

  // Takes the whole way through the router: post() queues the event and processPendingEvents()
  // delivers it, so the panel can be checked as soon as this returns.
  void send(int id, int session, std::int64_t number, std::string text = {}) {
    ConsoleEvent event;
    event.id = id;
    event.sessionId = session;
    event.number = number;
    event.text = std::move(text);
    router.post(event);
    router.processPendingEvents();
  }
  // GetLabelText() strips mnemonic ampersands, so the result is what the user reads and not the
  // raw label.
  wxString text(std::size_t row, StatusRowModel::Column column) const {
    return panel->label(row, column)->GetLabelText();
  }

  // The panel is given the addresses of the router and the host, so both must outlive it.
  ZKVEventRouter router;
  SelectionHost host;
  ScriptStatusPanel* panel = nullptr;
  int focusRequests = 0;
};

TEST_F(ScriptStatusPanelTest, NewSessionShowsItsRowWithInitialTexts) {
  for (int id = 0; id <= 3; ++id) panel->addSession(id);
  EXPECT_EQ(text(3, StatusRowModel::kSessionColumn), "Session 3");
  EXPECT_EQ(text(3, StatusRowModel::kStatusColumn), "Col 1, Session 3");
  EXPECT_EQ(text(3, StatusRowModel::kDetailColumn), "Session 3 in column 2");
  EXPECT_EQ(panel->testGauge(3)->GetValue(), 0);
  EXPECT_EQ(panel->overallGauge(3)->GetValue(), 0);
  EXPECT_EQ(panel->testGauge(3)->GetRange(), 200);
  EXPECT_TRUE(panel->label(3, StatusRowModel::kSessionColumn)->IsShown());
  // Row 4 has its controls although no session uses it; a free row is hidden, not absent.
  EXPECT_FALSE(panel->label(4, StatusRowModel::kSessionColumn)->IsShown());
  EXPECT_FALSE(panel->scrollBar()->IsShown());
}

// A gauge runs to 200, two steps per percent: 50 gives 100 and 12 gives 24, while 150 stops at 200
// and -5 at 0.
TEST_F(ScriptStatusPanelTest, GaugesTakeDoubledPercentHeldToTheirRange) {
  panel->addSession(0);
  send(EVT_TEST_PROGRESS, 0, 50);
  EXPECT_EQ(panel->testGauge(0)->GetValue(), 100);
  // Out-of-range values from a script never reach the gauge unclamped (the test
  // run's assertion handler would end the run).
  send(EVT_TEST_PROGRESS, 0, 150);
  EXPECT_EQ(panel->testGauge(0)->GetValue(), 200);
  send(EVT_OVERALL_PROGRESS, 0, -5);
  EXPECT_EQ(panel->overallGauge(0)->GetValue(), 0);
  // Doubling this value would overflow, so the percentage has to be limited before it is
  // multiplied.
  send(EVT_OVERALL_PROGRESS, 0, INT64_MAX);
  EXPECT_EQ(panel->overallGauge(0)->GetValue(), 200);
  send(EVT_OVERALL_PROGRESS, 0, 12);
  EXPECT_EQ(panel->overallGauge(0)->GetValue(), 24);
}

TEST_F(ScriptStatusPanelTest, TextsReplaceOnlyWhenNotEmpty) {
  panel->addSession(0);
  // The ampersand survives GetLabelText() just when the panel has escaped it; unescaped, it would
  // be taken for a mnemonic and vanish.
  send(EVT_SESSION_LABEL, 0, 0, "Drive A & B");
  send(EVT_STATUS_TEXT, 0, 0, "running");
  send(EVT_DETAIL_TEXT, 0, 0, "pass 3");
  send(EVT_STATUS_TEXT, 0, 0, "");
  EXPECT_EQ(text(0, StatusRowModel::kSessionColumn), "Drive A & B");
  EXPECT_EQ(text(0, StatusRowModel::kStatusColumn), "running");
  EXPECT_EQ(text(0, StatusRowModel::kDetailColumn), "pass 3");
}

TEST_F(ScriptStatusPanelTest, WakeUpAndUnknownSessionsChangeNothing) {
  panel->addSession(0);
  send(EVT_STATUS_TEXT, -1, 0, "wake");
  send(EVT_STATUS_TEXT, 5, 0, "nobody");
  send(EVT_TEST_PROGRESS, 5, 40);
  EXPECT_EQ(text(0, StatusRowModel::kStatusColumn), "Col 1, Session 0");
  EXPECT_EQ(panel->testGauge(0)->GetValue(), 0);
  ConsoleEvent event;
  // Called directly, because the return value cannot be seen through the router.
  EXPECT_EQ(panel->OnZKVEvent(EVT_CLEAR_GLOBAL_MESSAGES, event), 1);
  EXPECT_EQ(panel->OnZKVEvent(EVT_DETAIL_TEXT, event), 0);
}

TEST_F(ScriptStatusPanelTest, ScrollBarForMoreThanEightSessions) {
  for (int id = 0; id < 9; ++id) panel->addSession(id);
  EXPECT_TRUE(panel->scrollBar()->IsShown());
  // Nine sessions over a page of eight rows leave one step to scroll. Removing one makes
  // everything fit, and the bar goes.
  EXPECT_EQ(panel->scrollBar()->GetRange(), 9);
  EXPECT_EQ(panel->scrollBar()->GetPageSize(), 8);
  panel->removeSession(4);
  EXPECT_FALSE(panel->scrollBar()->IsShown());
  EXPECT_EQ(panel->scrollBar()->GetRange(), 8);
}

TEST_F(ScriptStatusPanelTest, SelectionHighlightsTheRowAndTellsTheMainWindow) {
  for (int id = 0; id < 3; ++id) panel->addSession(id);
  // Both gauges are set to 60 first, so the zeros expected below show that selecting reset them.
  send(EVT_TEST_PROGRESS, 0, 30);
  send(EVT_TEST_PROGRESS, 2, 30);
  panel->selectSession(2);
  EXPECT_EQ(panel->selectedSession(), 2);
  EXPECT_EQ(host.selected, (std::vector<int>{2}));
  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  const wxColour plain = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  for (const auto column : {StatusRowModel::kSessionColumn, StatusRowModel::kStatusColumn, StatusRowModel::kDetailColumn}) {
    EXPECT_EQ(panel->label(2, column)->GetForegroundColour(), highlight);
    EXPECT_EQ(panel->label(0, column)->GetForegroundColour(), plain);
  }
  // Both refreshed rows read empty gauges.
  EXPECT_EQ(panel->testGauge(0)->GetValue(), 0);
  EXPECT_EQ(panel->testGauge(2)->GetValue(), 0);
  // The focus request may still be waiting in the event queue, so it is counted after pumping.
  pump();
  EXPECT_EQ(focusRequests, 1);
  // No session 9 exists, so the selection stays where it was.
  panel->selectSession(9);
  EXPECT_EQ(panel->selectedSession(), 2);
}

TEST_F(ScriptStatusPanelTest, ClickOnARowSelectsItsSession) {
  for (int id = 0; id < 3; ++id) panel->addSession(id);
  wxStaticText* status = panel->label(1, StatusRowModel::kStatusColumn);
  // The event is built by hand and given to the label's handler, so no pointer moves. It carries
  // the id of the clicked control, as a real click would.
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetId(status->GetId());
  click.SetEventObject(status);
  status->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(panel->selectedSession(), 1);
  // A free row selects nothing.
  wxGauge* free = panel->testGauge(5);
  wxMouseEvent missed(wxEVT_LEFT_DOWN);
  missed.SetId(free->GetId());
  free->GetEventHandler()->ProcessEvent(missed);
  EXPECT_EQ(panel->selectedSession(), 1);
}

TEST_F(ScriptStatusPanelTest, RemovedRowKeepsOthersInPlace) {
  for (int id = 0; id < 3; ++id) panel->addSession(id);
  // The removed row leaves a gap instead of pulling the later ones up: session 2 stays in row 2,
  // and the next session added takes the free row 1.
  panel->removeSession(1);
  EXPECT_FALSE(panel->label(1, StatusRowModel::kSessionColumn)->IsShown());
  EXPECT_EQ(text(2, StatusRowModel::kSessionColumn), "Session 2");
  panel->addSession(3);
  EXPECT_EQ(text(1, StatusRowModel::kSessionColumn), "Session 3");
}

TEST_F(ScriptStatusPanelTest, ScrolledOutSessionUpdatesNoVisibleRow) {
  for (int id = 0; id < 10; ++id) panel->addSession(id);
  // Setting the thumb from code sends no scroll event, so one is made by hand. At position 1, row
  // r shows session r + 1: row 0 shows session 1 and row 7 session 8.
  panel->scrollBar()->SetThumbPosition(1);
  wxScrollEvent scrolled(wxEVT_SCROLL_LINEDOWN, panel->scrollBar()->GetId(), 1, wxVERTICAL);
  scrolled.SetEventObject(panel->scrollBar());
  panel->scrollBar()->GetEventHandler()->ProcessEvent(scrolled);
  EXPECT_EQ(text(0, StatusRowModel::kSessionColumn), "Session 1");
  EXPECT_EQ(text(7, StatusRowModel::kSessionColumn), "Session 8");
  // Session 0 has no row now. An update that took the id for a row number would land in row 0,
  // which belongs to session 1.
  send(EVT_DETAIL_TEXT, 0, 0, "out of view");
  send(EVT_TEST_PROGRESS, 0, 100);
  for (std::size_t row = 0; row < 8; ++row) {
    EXPECT_NE(text(row, StatusRowModel::kDetailColumn), "out of view");
    EXPECT_EQ(panel->testGauge(row)->GetValue(), 0);
  }
}

}  // namespace
