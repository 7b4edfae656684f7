/*
 * Tracks which session occupies which of a fixed number of status rows, with each session's texts
 * and progress. The link is kept on both sides, rows_ holding the session id and the entry its
 * row, so every change must update both. A session without a row still keeps its data and gets a
 * row when scrollTo brings it into view. Operations return the affected row, or nothing if there
 * is none to redraw.
 */
#include "console/core/StatusRowModel.h"

#include <algorithm>
#include <iterator>

std::optional<std::size_t> StatusRowModel::addSession(int id) {
  auto [it, inserted] = entries_.try_emplace(id);
  // Adding a known id again leaves its texts and progress alone.
  if (!inserted) return it->second.row;
  Entry& entry = it->second;
  const auto freeRow = std::find(rows_.begin(), rows_.end(), std::nullopt);
  if (freeRow != rows_.end()) {
    *freeRow = id;
    entry.row = static_cast<std::size_t>(std::distance(rows_.begin(), freeRow));
  }
  const std::string number = std::to_string(id);
  entry.texts[kSessionColumn] = "Session " + number;
  entry.texts[kStatusColumn] = "Col 1, Session " + number;
  entry.texts[kDetailColumn] = "Session " + number + " in column 2";
  entry.testProgress = 0;
  entry.overallProgress = 0;
  return entry.row;
}

std::optional<std::size_t> StatusRowModel::removeSession(int id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  const std::optional<std::size_t> row = it->second.row;
  // Other sessions keep their rows; the gap is filled by a later addSession or scrollTo.
  if (row) rows_[*row].reset();
  entries_.erase(it);
  return row;
}

std::optional<std::size_t> StatusRowModel::setText(int id, Column column, std::string_view text) {
  const auto it = entries_.find(id);
  if (it == entries_.end() || column >= kColumnCount) return std::nullopt;
  // An empty text keeps the old one, yet the row is still returned.
  if (!text.empty()) it->second.texts[column] = std::string(text);
  return it->second.row;
}

int StatusRowModel::progressFromPercent(std::int64_t percent) {
  // The percentage is the script's; doubling it may not overflow.
  if (percent <= 0) return 0;
  // Comparing with half the range before doubling also keeps the result within int.
  if (percent >= kGaugeRange / 2) return kGaugeRange;
  return static_cast<int>(percent * 2);
}

// Brings any stored value, kEmptyProgress included, into the gauge's range.
int StatusRowModel::gaugePosition(int progress) { return std::clamp(progress, 0, kGaugeRange); }

std::optional<std::size_t> StatusRowModel::setProgress(int id, bool test, std::int64_t percent) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  (test ? it->second.testProgress : it->second.overallProgress) = progressFromPercent(percent);
  return it->second.row;
}

void StatusRowModel::refreshRow(int id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.testProgress = kEmptyProgress;
  it->second.overallProgress = kEmptyProgress;
}

bool StatusRowModel::select(int id, std::vector<std::size_t>& refreshedRows) {
  refreshedRows.clear();
  if (!entries_.contains(id)) return false;
  const int previous = selected_;
  selected_ = id;
  for (const int session : {previous, id}) {
    // The previous session may have been removed since, or have no row.
    const auto it = entries_.find(session);
    if (it == entries_.end() || !it->second.row) continue;
    refreshRow(session);
    // Selecting the current session again visits it twice but lists its row once.
    if (std::find(refreshedRows.begin(), refreshedRows.end(), *it->second.row) == refreshedRows.end())
      refreshedRows.push_back(*it->second.row);
  }
  return true;
}

void StatusRowModel::scrollTo(std::size_t position) {
  // The last start that still fills every row: with three sessions more than rows it is 3, so
  // position 10 becomes 3.
  const std::size_t last = entries_.size() > kRowCount ? entries_.size() - kRowCount : 0;
  position = std::min(position, last);
  // Sessions scrolled out of view must lose their row, as the loop below sets only visible ones.
  for (auto& [id, entry] : entries_) entry.row.reset();
  auto it = std::next(entries_.begin(), static_cast<std::ptrdiff_t>(position));
  for (std::size_t row = 0; row < kRowCount; ++row) {
    if (it == entries_.end()) {
      rows_[row].reset();
      continue;
    }
    rows_[row] = it->first;
    it->second.row = row;
    refreshRow(it->first);
    ++it;
  }
}

const StatusRowModel::Entry* StatusRowModel::find(int id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<int> StatusRowModel::rowSession(std::size_t row) const {
  if (row >= kRowCount) return std::nullopt;
  return rows_[row];
}

bool StatusRowModel::highlighted(std::size_t row) const {
  const std::optional<int> session = rowSession(row);
  // The highlight belongs to the session, so it moves with it when rows scroll.
  return session && *session == selected_;
}
