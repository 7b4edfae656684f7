/*
 * Checks how Splitter divides its area between two panes and how SimpleGrid sets up, colours and
 * aligns its cells. Each test builds a widget in the fixture's frame, gives it a fixed size and
 * compares exact pixels or colours. Drag and size events are made by hand and processed directly,
 * so their effect is there when the call returns and no mouse is needed. A split must follow
 * SetSize, because the pane sizes are worked out from the current size.
 */
#include <wx/defs.h>
#include <wx/sashwin.h>

#include "console/gui/tests/GuiTestSupport.h"
#include "console/gui/SimpleGrid.h"
#include "console/gui/Splitter.h"

namespace {

using gui_test::FrameTest;
using gui_test::pump;

class SplitterTest : public FrameTest {};

TEST_F(SplitterTest, HalfOfOddHeightGivesTheExtraPixelToTheSecondPane) {
  auto* splitter = new Splitter(frame, 0);
  // Half of 301 is 150.5; the first pane gets the whole pixels, 150, and the second the remaining
  // 151, so no row is lost.
  splitter->SetSize(200, 301);
  splitter->setSplitPercent(50);
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(200, 150));
  EXPECT_EQ(splitter->secondPane()->GetSize(), wxSize(200, 151));
  EXPECT_EQ(splitter->secondPane()->GetPosition().y, 150);
}

TEST_F(SplitterTest, VerticalSplitSharesTheWidth) {
  auto* splitter = new Splitter(frame, 1);
  splitter->SetSize(300, 100);
  // 30 % of 300 is 90, the second pane starts there and takes the other 210; both keep the full
  // height.
  splitter->setSplitPercent(30);
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(90, 100));
  EXPECT_EQ(splitter->secondPane()->GetSize(), wxSize(210, 100));
  EXPECT_EQ(splitter->secondPane()->GetPosition().x, 90);
}

TEST_F(SplitterTest, DraggedProportionSurvivesResize) {
  auto* splitter = new Splitter(frame, 0);
  splitter->SetSize(200, 300);
  splitter->setSplitPercent(-1);
  wxSashEvent drag(Splitter::kFirstPaneId, wxSASH_BOTTOM);
  drag.SetEventObject(splitter->firstPane());
  // The height of the drag rectangle is the new height of the first pane: 113 of 300 pixels, or
  // 37.66 %.
  drag.SetDragRect(wxRect(0, 0, 200, 113));
  drag.SetDragStatus(wxSASH_STATUS_OK);
  splitter->ProcessWindowEvent(drag);
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(200, 113));

  // The size event applies the dragged 37.66 % as 37 %.
  splitter->SetSize(200, 600);
  // The event is sent by hand because the test does not pump. 37 % of 600 is 222, which leaves
  // 378; the full 37.66 % would have given 225.
  wxSizeEvent resized(wxSize(200, 600), splitter->GetId());
  resized.SetEventObject(splitter);
  splitter->ProcessWindowEvent(resized);
  EXPECT_EQ(splitter->splitPercent(), 37.0);
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(200, 222));
  EXPECT_EQ(splitter->secondPane()->GetSize(), wxSize(200, 378));
}

TEST_F(SplitterTest, OutOfRangeDragChangesNothing) {
  auto* splitter = new Splitter(frame, 0);
  splitter->SetSize(200, 300);
  // A percentage of -1 leaves the splitter at one half, as the 50.0 read back below shows.
  splitter->setSplitPercent(-1);
  wxSashEvent drag(Splitter::kFirstPaneId, wxSASH_BOTTOM);
  drag.SetDragRect(wxRect(0, 0, 200, 20));
  // The status alone makes the splitter ignore the drag; the 20 pixels in the rectangle would
  // otherwise be a valid height.
  drag.SetDragStatus(wxSASH_STATUS_OUT_OF_RANGE);
  splitter->ProcessWindowEvent(drag);
  EXPECT_EQ(splitter->splitPercent(), 50.0);
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(200, 150));
}

TEST_F(SplitterTest, OtherOrientationLeavesEmptyPanes) {
  // 7 is neither 0, one pane above the other, nor 1, side by side. No layout applies, and pumping
  // the pending events does not bring one.
  auto* splitter = new Splitter(frame, 7);
  splitter->SetSize(200, 300);
  splitter->setSplitPercent(50);
  pump();
  EXPECT_EQ(splitter->firstPane()->GetSize(), wxSize(0, 0));
  EXPECT_EQ(splitter->secondPane()->GetSize(), wxSize(0, 0));
}

class SimpleGridTest : public FrameTest {
 protected:
  // The number of columns is odd on purpose: a colour sequence that runs on over the row end then
  // starts the second row with the other colour.
  SimpleGrid* threeColumns() {
    return new SimpleGrid(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200), 0,
                          {{"Name", 80, false}, {"Value", 60, true}, {"Type", 40, true}});
  }
};

TEST_F(SimpleGridTest, ColumnListSetsLabelsWidthsAndReadOnlyCells) {
  // The last value of a column says whether its cells may be edited: false for "Name" makes them
  // read-only.
  auto* grid = new SimpleGrid(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200), 0,
                              {{"Name", 80, false}, {"Value", 60, true}});
  EXPECT_EQ(grid->GetNumberRows(), 0);
  EXPECT_EQ(grid->GetColLabelValue(0), "Name");
  EXPECT_EQ(grid->GetColSize(1), 60);
  EXPECT_EQ(grid->GetRowLabelSize(), 0);
  EXPECT_EQ(grid->GetColLabelSize(), 15);
  // The read-only state has to reach rows that are added after construction, as the grid starts
  // with none.
  EXPECT_TRUE(grid->appendRows(3));
  ASSERT_EQ(grid->GetNumberRows(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(grid->IsReadOnly(r, 0)) << r;
    EXPECT_FALSE(grid->IsReadOnly(r, 1)) << r;
  }
  // Adding no rows reports false, so a caller cannot read the result as "no error".
  EXPECT_FALSE(grid->appendRows(0));
}

TEST_F(SimpleGridTest, CellsAlternateInReadingOrder) {
  SimpleGrid* grid = threeColumns();
  grid->appendRows(2);
  // Both setters recolour the cells that already exist; the test calls no separate update.
  grid->setColour2Background(wxColour(10, 20, 30));
  grid->setColour2Text(wxColour(200, 0, 0));
  const wxColour one(220, 220, 220);
  const wxColour two(10, 20, 30);
  EXPECT_EQ(grid->GetCellBackgroundColour(0, 0), one);
  EXPECT_EQ(grid->GetCellBackgroundColour(0, 1), two);
  EXPECT_EQ(grid->GetCellBackgroundColour(0, 2), one);
  // Cells are counted through the rows: (1, 0) is number 3, odd, and gets the second colour, while
  // (0, 2) is number 2 and gets the first.
  EXPECT_EQ(grid->GetCellBackgroundColour(1, 0), two);
  EXPECT_EQ(grid->GetCellBackgroundColour(1, 1), one);
  EXPECT_EQ(grid->GetCellTextColour(1, 0), wxColour(200, 0, 0));
  EXPECT_EQ(grid->GetCellTextColour(1, 1), wxColour(0, 0, 0));
}

TEST_F(SimpleGridTest, HorizontalBandingColoursPairsOfRows) {
  SimpleGrid* grid = threeColumns();
  grid->appendRows(5);
  grid->setColour2Background(wxColour(1, 2, 3));
  // Now the row alone decides, two rows to a colour: 0 and 1 the first, 2 and 3 the second, and 4
  // the first again.
  grid->setHorizontalBanding(1);
  const wxColour one(220, 220, 220);
  const wxColour two(1, 2, 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(grid->GetCellBackgroundColour(0, c), one);
    EXPECT_EQ(grid->GetCellBackgroundColour(1, c), one);
    EXPECT_EQ(grid->GetCellBackgroundColour(2, c), two);
    EXPECT_EQ(grid->GetCellBackgroundColour(3, c), two);
    EXPECT_EQ(grid->GetCellBackgroundColour(4, c), one);
  }
}

TEST_F(SimpleGridTest, EvenColumnsLeftOddColumnsRight) {
  SimpleGrid* grid = threeColumns();
  grid->appendRows(2);
  // Both directions are changed beforehand to show that applyColours resets the horizontal one by
  // column and keeps the vertical one.
  grid->SetCellAlignment(1, 0, wxALIGN_RIGHT, wxALIGN_BOTTOM);
  grid->applyColours();
  int horizontal = 0;
  int vertical = 0;
  grid->GetCellAlignment(1, 0, &horizontal, &vertical);
  EXPECT_EQ(horizontal, wxALIGN_LEFT);
  EXPECT_EQ(vertical, wxALIGN_BOTTOM);
  grid->GetCellAlignment(0, 1, &horizontal, &vertical);
  EXPECT_EQ(horizontal, wxALIGN_RIGHT);
  grid->GetCellAlignment(0, 2, &horizontal, &vertical);
  EXPECT_EQ(horizontal, wxALIGN_LEFT);
}

TEST_F(SimpleGridTest, CountGridSharesItsWidthWithoutLabels) {
  // This constructor takes counts of rows and columns, not a column list. The four columns get 50
  // pixels each, 200 of the 210, the column list stays empty and the cells can be edited.
  auto* grid = new SimpleGrid(frame, wxID_ANY, wxDefaultPosition, wxSize(210, 100), 0, 3, 4);
  EXPECT_EQ(grid->GetNumberRows(), 3);
  EXPECT_EQ(grid->GetNumberCols(), 4);
  EXPECT_EQ(grid->GetColLabelSize(), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(grid->GetColSize(c), 50);
  EXPECT_TRUE(grid->columns().empty());
  EXPECT_FALSE(grid->IsReadOnly(0, 0));
}

}  // namespace
