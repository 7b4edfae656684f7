/*
 * Keeps watch rows in step with variables that are read and written through callbacks. Typed names
 * and values arrive in nameChanged and valueChanged, and both lead to refreshRow, which passes the
 * row's name and the current mode to the reader. updateRows instead copies in a record the caller
 * already holds. readWatchedVariable builds the kind of result that refreshRow interprets.
 */
#include "console/core/WatchRowModel.h"

#include "console/core/DebuggerInterfaces.h"

WatchRowModel::WatchRowModel() { rows_.push_back(emptyRow()); }

WatchRow WatchRowModel::emptyRow() {
  WatchRow row;
  row.nameEditable = true;
  row.valueEditable = false;
  return row;
}

void WatchRowModel::setEditable() {
  readOnly_ = false;
  for (WatchRow& row : rows_) {
    row.nameEditable = true;
    row.valueEditable = true;
  }
  if (!rows_.empty()) rows_.back().valueEditable = false;
}

void WatchRowModel::setReadOnly() {
  readOnly_ = true;
  for (WatchRow& row : rows_) {
    row.nameEditable = false;
    row.valueEditable = false;
  }
}

void WatchRowModel::setDisplayMode(std::int32_t mode, const Reader& read) {
  mode_ = mode;
  if (!readOnly_) refresh(read);
}

void WatchRowModel::refreshRow(std::size_t index, const Reader& read) {
  if (index >= rows_.size()) return;
  WatchRow& row = rows_[index];
  if (row.name.empty()) return;
  if (!read) return;
  const Read result = read(row.name, mode_);
  if (!result.reached) {
    if (result.busy) row.value = kBusyText;
    return;
  }
  // These texts remain when the session was reached but gave no record, so nothing from an earlier
  // read lingers.
  row.value = "no value";
  row.type = "no type";
  row.size = "0";
  if (result.record) {
    row.value = result.record->value;
    row.type = result.record->typeName;
    row.size = result.record->count;
  }
}

void WatchRowModel::refresh(const Reader& read) {
  for (std::size_t i = 0; i < rows_.size(); ++i) refreshRow(i, read);
}

void WatchRowModel::updateRows(const DisplayRecord& record) {
  for (WatchRow& row : rows_) {
    // Several rows may watch the same name, so the loop goes on after a match.
    if (row.name != record.name) continue;
    row.value = record.value;
    row.type = record.typeName;
    row.size = record.count;
  }
}

void WatchRowModel::nameChanged(std::size_t index, const std::string& name, const Reader& read) {
  if (index >= rows_.size()) return;
  rows_[index].name = name;
  if (!name.empty()) {
    refreshRow(index, read);
    rows_[index].valueEditable = true;
    // Appending can reallocate the rows, so no reference is held across it. With two rows, naming
    // index 1 gives 1 + 1 == 2 and appends a row; renaming index 0 appends none.
    if (index + 1 == rows_.size()) rows_.push_back(emptyRow());
    return;
  }
  if (rows_.size() > 1) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  refresh(read);
}

void WatchRowModel::valueChanged(std::size_t index, const std::string& text, const Writer& write, const Reader& read) {
  if (index >= rows_.size() || text.empty()) return;
  if (write) write(rows_[index].name, text);
  refreshRow(index, read);
}

WatchRowModel::Read readWatchedVariable(DebuggerCaller* caller, int sessionId, const std::string& name,
                                        std::int32_t mode) {
  WatchRowModel::Read read;
  if (caller == nullptr) return read;
  bool found = false;
  std::vector<DisplayRecord> records;
  read.reached = caller->formatVariable(sessionId, VariableQuery{name, WatchRowModel::kMaxValueLength, mode},
                                        found, records);
  if (found && !records.empty()) read.record = records.front();
  // Only a failed read asks about a running command, so busy and reached are never both true.
  read.busy = !read.reached && caller->runsCommand(sessionId);
  return read;
}
