// The inside of the command-history window: the history grid over the Details
// grid, the decoder of the session's history and the three kind flags. Without a
// history (the session is not running) it shows a note instead of the grids.
#pragma once

#include <wx/panel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/core/CCommandHistoryParser.h"
#include "engine/RefCountPtr.h"

class CommandHistoryGrid;
class SessionManager;
class SimpleGrid;
class wxStaticText;

class CmdHistoryPanel : public wxPanel {
 public:
  // The Details grid starts with this many rows of four name/value pairs.
  static constexpr int kDetailRows = 3;
  static constexpr int kDetailColumns = 8;
  // The history grid never has fewer rows.
  static constexpr int kMinimumRows = 100;

  // Takes the session's history from the session manager now; the manager is not
  // kept. `frequency` converts the times (0: the process's counter frequency).
  CmdHistoryPanel(wxWindow* parent, SessionManager* sessions, int sessionId, wxWindowID id, const wxPoint& pos,
                  const wxSize& size, std::uint64_t frequency = 0);
  ~CmdHistoryPanel() override;

  virtual bool setColumns(std::vector<CommandHistoryColumn>& out);
  virtual SearchMode searchModeOf(const std::string& comparison) const;
  // From the row after the last one found (from the first without `continueSearch`);
  // a match is selected and scrolled into view, otherwise "Search String not found".
  virtual bool find(int column, const std::string& comparison, const std::string& text, bool continueSearch);
  // False, with the reason, when the file cannot be written.
  virtual bool saveText(const std::string& file, std::string* reason = nullptr);

  // The grid anew from the parser's index, then the first row's details.
  void fillGrid();
  // Row r's details, four pairs to a Details row; nothing beyond the shown rows.
  void showDetails(int row);
  // A View flag: the index follows it and the grid is filled again.
  void setKindShown(HistoryRecordKind kind, bool shown);
  bool kindShown(HistoryRecordKind kind) const;

  bool hasHistory() const { return parser_ != nullptr; }
  int sessionId() const { return sessionId_; }
  CCommandHistoryParser* parser() const { return parser_.get(); }
  CommandHistoryGrid* historyGrid() const { return historyGrid_; }
  SimpleGrid* detailsGrid() const { return detailsGrid_; }
  wxStaticText* note() const { return note_; }
  const std::vector<CommandHistoryRow>& rows() const { return rows_; }
  int lastFoundRow() const { return lastFoundRow_; }
  // The pixel width of a character of the grids' font.
  int characterWidth() const { return characterWidth_; }

 private:
  void applyKindFilter();

  int sessionId_;
  // Keeps the ring alive for the parser, whatever happens to the session.
  RefCountPtrNoCreate<CCommandHistory> history_;
  std::unique_ptr<CCommandHistoryParser> parser_;
  CommandHistoryGrid* historyGrid_ = nullptr;
  SimpleGrid* detailsGrid_ = nullptr;
  wxStaticText* note_ = nullptr;
  std::vector<CommandHistoryRow> rows_;
  bool shownKinds_[3] = {false, false, true};  // HBA, Channel, Target
  int lastFoundRow_ = -1;
  int characterWidth_ = 1;
};
