// The table behind the session status panel: one entry per session, in id order,
// with three texts and two progress values, shown in a fixed set of eight rows.
// Sessions beyond the eight rows keep their updates and show them when they are
// scrolled into view. The panel applies what this model says to its widgets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class StatusRowModel {
 public:
  static constexpr std::size_t kRowCount = 8;
  static constexpr int kGaugeRange = 200;
  // The progress value a row refresh stores: the gauges read empty.
  static constexpr int kEmptyProgress = -2;

  enum Column : std::size_t { kSessionColumn = 0, kStatusColumn = 1, kDetailColumn = 2, kColumnCount = 3 };

  struct Entry {
    std::array<std::string, kColumnCount> texts;
    int testProgress = 0;
    int overallProgress = 0;
    std::optional<std::size_t> row;  // none while the session is not visible
  };

  // Inserts a session with the initial texts ("Session <id>", "Col 1, Session <id>",
  // "Session <id> in column 2") and both progress values 0, in the first free row if
  // there is one. Returns that row. An id already present is left as it is.
  std::optional<std::size_t> addSession(int id);
  // Erases a session; its row, if it had one, becomes free (the returned row). The
  // other rows keep their places; the selected id stays.
  std::optional<std::size_t> removeSession(int id);

  // A text from the session's script. An empty text keeps the stored one. Returns
  // the row to repaint, if the session has one.
  std::optional<std::size_t> setText(int id, Column column, std::string_view text);
  // A progress percentage from the session's script, stored as a gauge position
  // (value x 2). Returns the row to repaint, if the session has one.
  std::optional<std::size_t> setProgress(int id, bool test, std::int64_t percent);

  // Makes id the selected session when it is in the table (false otherwise). The
  // rows of the previous and the new selection are refreshed: their gauges read
  // empty. Returns those rows, previous first.
  bool select(int id, std::vector<std::size_t>& refreshedRows);

  // Gives the rows, in order, to the sessions from the (position+1)-th in id order;
  // every row is refreshed. The position is held to 0 .. sessions - 8.
  void scrollTo(std::size_t position);

  // The scroll bar: shown with more than eight sessions; range = sessions, page 8.
  bool scrollBarShown() const { return entries_.size() > kRowCount; }
  int scrollRange() const { return static_cast<int>(entries_.size()); }
  static constexpr int scrollPage() { return static_cast<int>(kRowCount); }

  const Entry* find(int id) const;
  std::optional<int> rowSession(std::size_t row) const;
  bool highlighted(std::size_t row) const;
  int selectedSession() const { return selected_; }
  std::size_t sessionCount() const { return entries_.size(); }

  // The position a gauge shows for a stored progress value: held to 0 .. 200.
  static int gaugePosition(int progress);
  // value x 2 without overflow, held to the gauge range; an empty gauge reads 0.
  static int progressFromPercent(std::int64_t percent);

 private:
  void refreshRow(int id);

  std::map<int, Entry> entries_;
  std::array<std::optional<int>, kRowCount> rows_{};
  int selected_ = 0;
};
