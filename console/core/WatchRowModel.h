// The rows of the debugger's watch grid, without a window: a variable name per row
// with its value, type and element count as the session's engine formats them, the
// editable state of the cells, and the rules for rows typed, emptied and changed.
// The last row is the empty one in which a new name is typed. The grid shows what
// the model holds; reading and writing variables go through the functions given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/DataFormatter.h"

struct WatchRow {
  std::string name;
  std::string value;
  std::string type;
  std::string size;
  bool nameEditable = true;
  bool valueEditable = false;
  bool operator==(const WatchRow&) const = default;
};

class DebuggerCaller;

class WatchRowModel {
 public:
  // Display modes of the engine's formatter: integers in hexadecimal with "0x", or
  // in decimal.
  static constexpr std::int32_t kDisplayHex = 0;
  static constexpr std::int32_t kDisplayDecimal = 4;
  // Longest value text asked for.
  static constexpr std::uint32_t kMaxValueLength = 256;

  // What a row shows for its value while the session runs a command.
  static constexpr const char* kBusyText = "Session busy";

  // What reading a variable gave: whether the session could be touched at all (and
  // when not, whether that is because it runs a command), and the record (none for
  // a name the engine does not know or a structure).
  struct Read {
    bool reached = false;
    bool busy = false;
    std::optional<DisplayRecord> record;
  };
  // Reads the named variable in the given display mode.
  using Reader = std::function<Read(const std::string& name, std::int32_t mode)>;
  // Assigns the text to the named variable.
  using Writer = std::function<void(const std::string& name, const std::string& text)>;

  // One empty row: name editable, value read-only.
  WatchRowModel();

  const std::vector<WatchRow>& rows() const { return rows_; }
  std::int32_t displayMode() const { return mode_; }
  // The session runs a command: the variables are not read now.
  bool readOnly() const { return readOnly_; }

  // Every row's name and value become editable, except the last row's value.
  void setEditable();
  // Every name and value becomes read-only.
  void setReadOnly();
  // Hex or decimal display; the rows are read again unless the model is read-only,
  // in which case the next refresh (at the next stop) shows the new mode.
  void setDisplayMode(std::int32_t mode, const Reader& read);

  // A row with a name: "no value", "no type", "0", then what the engine gives; a
  // session that cannot be touched leaves the row's texts as they are, but a busy
  // one shows kBusyText for the value.
  void refreshRow(std::size_t row, const Reader& read);
  void refresh(const Reader& read);
  // Every row of the record's name gets its texts.
  void updateRows(const DisplayRecord& record);

  // The user typed into a Name cell: a name is read, its value becomes editable and
  // a new empty row follows the last one; an emptied name deletes the row (unless it
  // is the only one) and every row is read again.
  void nameChanged(std::size_t row, const std::string& name, const Reader& read);
  // The user typed into a Value cell: a non-empty text is written, then the row is
  // read back as the engine now holds it.
  void valueChanged(std::size_t row, const std::string& text, const Writer& write, const Reader& read);

 private:
  static WatchRow emptyRow();

  std::vector<WatchRow> rows_;
  std::int32_t mode_ = kDisplayDecimal;
  bool readOnly_ = false;
};

// Reads a variable of the session through the main window's DebuggerCaller, as the
// watch grid does (a null caller reaches nothing).
WatchRowModel::Read readWatchedVariable(DebuggerCaller* caller, int sessionId, const std::string& name,
                                        std::int32_t mode);
