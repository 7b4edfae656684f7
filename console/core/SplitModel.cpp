/*
 * Turns a stored percentage into two pane sizes and a dragged sash back into a percentage. A drag
 * keeps the fraction, while a layout works with whole percents and stores what it used. Both hold
 * their input to the client area first, so the results stay within it.
 */
#include "console/core/SplitModel.h"

#include <algorithm>
#include <cmath>

namespace {

// Share of `extent` that the first pane gets: extent / (100 / percent), truncated
// toward zero. The percentage is already held to 0-100, so the result lies within
// 0..extent and the conversion back to int is defined.
int firstExtent(int extent, int percent) {
  // A zero percentage must not reach the divisor below. For 401 pixels at 50 percent the share is
  // 401 / 2 = 200.5, so 200.
  if (extent <= 0 || percent <= 0) return 0;
  const double share = static_cast<double>(extent) / (100.0 / static_cast<double>(percent));
  return std::clamp(static_cast<int>(std::trunc(share)), 0, extent);
}

double clampPercent(double percent) {
  // std::clamp would pass a NaN through, and converting that to int is undefined.
  if (std::isnan(percent)) return SplitModel::kDefaultPercent;
  return std::clamp(percent, 0.0, 100.0);
}

}  // namespace

int SplitModel::appliedPercent() const { return static_cast<int>(std::trunc(clampPercent(percent_))); }

SplitLayout SplitModel::apply(int percent, int clientWidth, int clientHeight) {
  // Must precede the clamp, which would turn -1 into 0. A stored 33.5 is applied, and then kept,
  // as 33.
  if (percent == -1) percent = appliedPercent();
  percent = std::clamp(percent, 0, 100);
  const int w = std::max(clientWidth, 0);
  const int h = std::max(clientHeight, 0);
  SplitLayout layout;
  if (orientation_ == kHorizontal) {
    const int h1 = firstExtent(h, percent);
    layout.first = {w, h1};
    // The second pane takes the remainder, so truncation leaves no gap: 401 splits into 200 and
    // 201.
    layout.second = {w, h - h1};
  } else if (orientation_ == kVertical) {
    const int w1 = firstExtent(w, percent);
    layout.first = {w1, h};
    layout.second = {w - w1, h};
  }
  percent_ = percent;
  return layout;
}

std::optional<SplitModel::DragResult> SplitModel::drag(int pane, bool outOfRange, int rectWidth, int rectHeight,
                                                       int clientWidth, int clientHeight) {
  if (outOfRange) return std::nullopt;
  const int w = std::max(clientWidth, 0);
  const int h = std::max(clientHeight, 0);
  const int rw = std::clamp(rectWidth, 0, w);
  const int rh = std::clamp(rectHeight, 0, h);
  DragResult result{pane, {}};
  if (orientation_ == kHorizontal) {
    // With h = 400 and rh = 100 this stores 25; pane 0 gets height 100, any other pane 300.
    if (h > 0) percent_ = clampPercent(static_cast<double>(rh) / h * 100.0);
    result.size = pane == 0 ? PaneSize{rw, rh} : PaneSize{w, h - rh};
  } else if (orientation_ == kVertical) {
    if (w > 0) percent_ = clampPercent(static_cast<double>(rw) / w * 100.0);
    result.size = pane == 0 ? PaneSize{rw, rh} : PaneSize{w - rw, h};
  }
  return result;
}
