/*
 * Shows a session's command history as a grid of rows above a grid of details for one row. The
 * parser reads the history, filters it by record kind and supplies the rows; the panel copies them
 * into the grid and keeps them, so that details can be shown without asking again. A change of
 * filter must rebuild the parser's index before the grid is filled. Without a history there is
 * neither parser nor grid, and the methods that need them return early.
 */
#include "console/gui/CmdHistoryPanel.h"

#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

#include "console/core/CommandHistoryLayout.h"
#include "console/core/SessionManager.h"
#include "console/gui/CommandHistoryGrid.h"
#include "console/gui/SimpleGrid.h"
#include "console/gui/WxLatin1.h"

namespace {

constexpr int kMinimumGridHeight = 20;

wxFont gridFont(wxFontWeight weight) { return wxFont(7, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, weight); }

}  // namespace

CmdHistoryPanel::CmdHistoryPanel(wxWindow* parent, SessionManager* sessions, int sessionId, wxWindowID id,
                                 const wxPoint& pos, const wxSize& size, std::uint64_t frequency)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL, "panel"), sessionId_(sessionId) {
  if (sessions != nullptr) history_ = sessions->commandHistory(sessionId);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  if (!history_) {
    note_ = new wxStaticText(this, wxID_ANY, "No command history: the session is not running");
    sizer->Add(note_, 0, wxALL, 10);
    SetSizer(sizer);
    // parser_ and both grids stay null from here on, which the other methods test for.
    return;
  }

  // The parser gets a bare pointer, so history_ must be kept for as long as the parser is used.
  parser_ = std::make_unique<CCommandHistoryParser>(history_.get(), frequency);
  parser_->refresh();
  std::vector<CommandHistoryColumn> columns;
  setColumns(columns);

  // The columns share the panel's height less 80 pixels (its height, as the window
  // was designed square); a narrow cmd column shows bare opcodes, so the rows are
  // decoded again.
  const wxFont font = gridFont(wxFONTWEIGHT_NORMAL);
  int width = 0;
  int height = 0;
  GetTextExtent("X", &width, &height, nullptr, nullptr, &font);
  // Keeps the width at 1 or more for the two width calculations that use it.
  characterWidth_ = std::max(width, 1);
  const std::vector<int> pixels = command_history::shareColumnWidths(columns, characterWidth_, GetSize().GetHeight());
  parser_->fitColumnWidths(command_history::widthsInCharacters(pixels, characterWidth_));
  if (parser_->compact()) parser_->refresh();

  std::vector<SimpleGridColumn> gridColumns;
  for (std::size_t i = 0; i < columns.size(); ++i)
    gridColumns.push_back({toWxString(columns[i].title), pixels[i], false});

  auto* historyBox = new wxStaticBoxSizer(wxVERTICAL, this, "CommandHistory");
  historyGrid_ = new CommandHistoryGrid(this, historyBox->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxNO_BORDER, gridColumns);
  historyBox->Add(historyGrid_, 1, wxEXPAND | wxALL, 1);
  sizer->Add(historyBox, 10, wxEXPAND);
  auto* detailsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Details");
  // A panel narrower than 19 pixels would give a width below -1; the limit makes it -1, which
  // wxWidgets reads as the default.
  detailsGrid_ = new SimpleGrid(detailsBox->GetStaticBox(), wxID_ANY, wxDefaultPosition,
                                wxSize(std::max(GetSize().GetWidth() - 20, -1), -1), wxNO_BORDER, kDetailRows,
                                kDetailColumns);
  detailsBox->Add(detailsGrid_, 1, wxEXPAND);
  sizer->Add(detailsBox, 2, wxEXPAND);
  // A grid asks for room for all its rows; here the boxes share the height 10 to 2.
  historyGrid_->SetMinSize(wxSize(-1, kMinimumGridHeight));
  detailsGrid_->SetMinSize(wxSize(-1, kMinimumGridHeight));
  SetSizer(sizer);

  // The filter comes first, because fillGrid takes its rows from the index rebuilt here.
  applyKindFilter();
  fillGrid();
}

CmdHistoryPanel::~CmdHistoryPanel() = default;

bool CmdHistoryPanel::setColumns(std::vector<CommandHistoryColumn>& out) {
  if (parser_ == nullptr) {
    out.clear();
    return false;
  }
  return parser_->getColumns(out);
}

SearchMode CmdHistoryPanel::searchModeOf(const std::string& comparison) const {
  return command_history::searchModeOf(comparison);
}

void CmdHistoryPanel::applyKindFilter() {
  if (parser_ == nullptr) return;
  // Kinds 0 to 2 index shownKinds_. Changing a flag has no effect on the rows until the index is
  // rebuilt after the loop.
  for (std::uint32_t kind = 0; kind < 3; ++kind) parser_->setKindEnabled(kind, shownKinds_[kind]);
  parser_->rebuildIndex();
}

bool CmdHistoryPanel::kindShown(HistoryRecordKind kind) const {
  const auto k = static_cast<std::size_t>(kind);
  return k < 3 && shownKinds_[k];
}

void CmdHistoryPanel::setKindShown(HistoryRecordKind kind, bool shown) {
  const auto k = static_cast<std::size_t>(kind);
  // A kind outside the array is ignored, and kindShown reports it as not shown.
  if (k >= 3) return;
  shownKinds_[k] = shown;
  applyKindFilter();
  fillGrid();
}

void CmdHistoryPanel::fillGrid() {
  if (parser_ == nullptr) return;
  // Batching holds back repainting until the grid is complete.
  historyGrid_->BeginBatch();
  historyGrid_->ClearSelection();
  if (historyGrid_->GetNumberRows() > 0) historyGrid_->DeleteRows(0, historyGrid_->GetNumberRows());
  // A short history is padded with blank rows up to kMinimumRows; these have no entry in rows_.
  historyGrid_->appendRows(std::max<int>(kMinimumRows, static_cast<int>(parser_->rowCount())));
  rows_.clear();
  CommandHistoryRow row;
  // getRow ends the loop by returning false. Grid row n and rows_[n] stay the same record, which
  // showDetails relies on.
  for (std::size_t n = 0; parser_->getRow(n, row); ++n) {
    const int r = static_cast<int>(n);
    const int columns = std::min<int>(static_cast<int>(row.cells.size()), historyGrid_->GetNumberCols());
    for (int c = 0; c < columns; ++c) historyGrid_->SetCellValue(r, c, toWxString(row.cells[static_cast<std::size_t>(c)]));
    // The row is moved only after its cells are in the grid, since its contents are gone
    // afterwards.
    rows_.push_back(std::move(row));
  }
  historyGrid_->EndBatch();
  historyGrid_->setShownRow(0);
  showDetails(0);
}

void CmdHistoryPanel::showDetails(int row) {
  // Padding rows lie past the end of rows_, so choosing one leaves the present details standing.
  if (detailsGrid_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  detailsGrid_->BeginBatch();
  detailsGrid_->ClearGrid();
  const wxFont nameFont = gridFont(wxFONTWEIGHT_BOLD);
  const std::vector<CommandHistoryDetail>& details = rows_[static_cast<std::size_t>(row)].details;
  for (std::size_t k = 0; k < details.size(); ++k) {
    const command_history::DetailPlace place = command_history::detailPlace(k);
    if (place.row >= detailsGrid_->GetNumberRows()) detailsGrid_->appendRows(1);
    detailsGrid_->SetCellValue(place.row, place.nameColumn, toWxString(details[k].name));
    detailsGrid_->SetCellFont(place.row, place.nameColumn, nameFont);
    detailsGrid_->SetCellValue(place.row, place.valueColumn, toWxString(details[k].value));
  }
  detailsGrid_->EndBatch();
}

bool CmdHistoryPanel::find(int column, const std::string& comparison, const std::string& text, bool continueSearch) {
  if (parser_ == nullptr) return false;
  // With -1 the search starts at row 0. A continued search after a hit in row 4 starts at row 5.
  if (!continueSearch) lastFoundRow_ = -1;
  std::size_t found = 0;
  // A failed search leaves lastFoundRow_ alone, so a further continued search starts from the same
  // row again.
  if (!parser_->find(static_cast<std::size_t>(lastFoundRow_ + 1), column, searchModeOf(comparison), text, found)) {
    wxMessageBox("Search String not found", "Message", wxOK | wxCENTRE, this);
    return false;
  }
  lastFoundRow_ = static_cast<int>(found);
  historyGrid_->SelectRow(lastFoundRow_);
  historyGrid_->MakeCellVisible(lastFoundRow_, 0);
  return true;
}

bool CmdHistoryPanel::saveText(const std::string& file, std::string* reason) {
  // reason is optional, so it is tested before it is written.
  if (parser_ == nullptr) {
    if (reason != nullptr) *reason = "the session has no command history";
    return false;
  }
  return parser_->saveText(file, 0, reason);
}
