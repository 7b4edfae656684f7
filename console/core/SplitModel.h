// The arithmetic of a two-pane split view: the split is kept as a percentage of
// the client height (panes above each other) or width (panes side by side), so a
// resized view keeps its proportion. The window classes only apply the sizes.
#pragma once

#include <optional>

struct PaneSize {
  int width = 0;
  int height = 0;
  bool operator==(const PaneSize&) const = default;
};

struct SplitLayout {
  PaneSize first;   // top or left pane
  PaneSize second;  // bottom or right pane
  bool operator==(const SplitLayout&) const = default;
};

class SplitModel {
 public:
  static constexpr int kHorizontal = 0;  // panes above each other
  static constexpr int kVertical = 1;    // panes side by side
  static constexpr double kDefaultPercent = 50.0;

  // Any orientation other than 0 or 1 gives two empty panes.
  explicit SplitModel(int orientation) : orientation_(orientation) {}

  int orientation() const { return orientation_; }
  double percent() const { return percent_; }
  // The stored percentage truncated to an integer, as every layout applies it.
  int appliedPercent() const;

  // Applies a whole percentage (-1 re-applies the stored one, truncated) to a client
  // area of the given size, stores it and returns the pane sizes. Percentages are
  // held to 0-100, so neither pane is ever given a negative size.
  SplitLayout apply(int percent, int clientWidth, int clientHeight);

  // A sash drag: the pane whose sash moved (0 first, 1 second) and the size it gets.
  struct DragResult {
    int pane = 0;
    PaneSize size;
  };
  // Takes the percentage from the dragged rectangle. Returns nothing when the drag
  // is out of range. A client area without extent keeps the stored percentage.
  std::optional<DragResult> drag(int pane, bool outOfRange, int rectWidth, int rectHeight, int clientWidth,
                                 int clientHeight);

 private:
  int orientation_;
  double percent_ = kDefaultPercent;
};
