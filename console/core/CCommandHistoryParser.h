// Turns a session's command history into the rows of the command-history window:
// one snapshot per refresh, every record decoded into display texts (the "#", cmd,
// stat, address, length, idle and command time cells, and name/value details), an
// index of the rows whose kind is shown, a search over the cells and a text dump.
//
// Runs on the GUI thread. The history is read only by its snapshot, under the
// history's own lock; afterwards the parser works on its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "QyrDIF/CCommandHistory.h"
#include "engine/ScriptTypeCode.h"

// The function code of a record: the three kinds the window shows.
enum class HistoryRecordKind : std::uint32_t { Hba = 0, Channel = 1, Target = 2 };

// How a cell is compared with the search text.
enum class SearchMode : int { Is = 0, Contains = 1, LessThan = 2, GreaterThan = 3 };

struct CommandHistoryColumn {
  std::string title;
  int width = 0;  // in characters
  bool stretch = false;
  int weight = 0;  // meaningful for stretch columns only
};

struct CommandHistoryDetail {
  std::string name;
  std::string value;
  bool operator==(const CommandHistoryDetail&) const = default;
};

struct CommandHistoryRow {
  std::vector<std::string> cells;  // at least 7 after decoding
  std::vector<CommandHistoryDetail> details;
  std::uint32_t kind = 0;  // the record's function code
};

// The text of one record: a fresh stream whose number base is sticky, so once a
// number of the record was written in hex every later one is too.
class HistoryText {
 public:
  HistoryText();
  // In the stream's base: decimal until a hexadecimal number was written.
  std::string number(std::uint64_t value);
  std::string signedNumber(std::int32_t value);
  std::string hex(std::uint64_t value);
  // Two digits at least, padded with 0.
  std::string hex2(std::uint8_t value);

 private:
  std::string take();
  std::ostringstream stream_;
};

class CCommandHistoryParser {
 public:
  static constexpr std::size_t kColumnCount = 7;
  // Below this many characters the cmd column shows bare opcodes.
  static constexpr int kCompactBelow = 13;

  // The history is not owned; whoever makes the parser keeps it alive. Times are
  // converted with `frequency` counter ticks per second; 0 takes the process's
  // performance-counter frequency.
  explicit CCommandHistoryParser(const CCommandHistory* history, std::uint64_t frequency = 0);
  virtual ~CCommandHistoryParser();
  CCommandHistoryParser(const CCommandHistoryParser&) = delete;
  CCommandHistoryParser& operator=(const CCommandHistoryParser&) = delete;

  // The 7 columns, and the type codes the search compares them by.
  virtual bool getColumns(std::vector<CommandHistoryColumn>& out);
  // Row n of the index; past the end the row is emptied and the answer false.
  virtual bool getRow(std::size_t n, CommandHistoryRow& out) const;
  // The widths in characters after the window shared out its spare width; a cmd
  // column below 13 characters turns compact mode on (read by the next refresh).
  virtual void fitColumnWidths(const std::vector<int>& widths);
  // From row `start` of the index on, the first cell (of `column`, or of every
  // column for -1) that matches; `found` is its row.
  virtual bool find(std::size_t start, int column, SearchMode mode, std::string_view text,
                    std::size_t& found) const;
  // Flag 0 writes the rows of the index as tab-separated text. False, with the
  // reason, when the file cannot be opened or written; any other flag writes
  // nothing and answers false.
  virtual bool saveText(const std::string& file, int flag, std::string* reason = nullptr) const;

  // Takes a snapshot of the history, decodes it and rebuilds the index.
  void refresh();
  // The index follows the kind filter.
  void rebuildIndex();
  // Kinds 0, 1 and 2 start enabled; any other kind is never shown.
  void setKindEnabled(std::uint32_t kind, bool enabled);
  bool kindEnabled(std::uint32_t kind) const;

  // Rows in the index, and rows decoded in all.
  std::size_t rowCount() const { return index_.size(); }
  std::size_t decodedCount() const { return rows_.size(); }
  bool compact() const { return compact_; }
  const std::vector<ScriptTypeCode>& typeCodes() const { return typeCodes_; }
  // Counter ticks as milliseconds at the parser's frequency (0.0 without one).
  double ticksToMilliseconds(double ticks) const;

  // Record i of a snapshot (0 the newest) into its row; the next older record
  // gives its idle time.
  CommandHistoryRow decodeRecord(std::span<const CommandHistoryRecord> snapshot, std::size_t i) const;
  // An ATA task file: the cmd, stat, address and length cells and the register
  // details.
  void decodeTaskFile(const CommandHistoryRecord& record, HistoryText& text, CommandHistoryRow& row) const;
  // A SCSI CDB: cells from the CDB and the status, details of the CDB and sense.
  void decodeScsiCommand(const CommandHistoryRecord& record, HistoryText& text, CommandHistoryRow& row) const;

 private:
  const CCommandHistory* history_;
  std::uint64_t frequency_;
  bool compact_ = false;
  std::vector<CommandHistoryRow> rows_;
  std::vector<ScriptTypeCode> typeCodes_;
  std::map<std::uint32_t, bool> kindFilter_{{0, true}, {1, true}, {2, true}};
  std::vector<std::size_t> index_;  // positions in rows_
};
