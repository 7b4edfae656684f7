/*
 * Limits how often idle work may run, and wakes idle handling later when a call was refused too
 * early.
 */
#include "console/gui/IdleSpacing.h"

#include <wx/app.h>

#include <algorithm>

bool IdleSpacing::allow() {
  const auto now = std::chrono::steady_clock::now();
  const auto since = now - last_;
  if (since >= kSpacing) {
    last_ = now;
    return true;
  }
  if (!catchUp_) {
    catchUp_ = std::make_unique<wxTimer>();
    catchUp_->Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxWakeUpIdle(); });
  }
  if (!catchUp_->IsRunning()) {
    // Rounded up, with 1 ms as the least, so the timer is not set shorter than the remaining wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kSpacing - since);
    catchUp_->StartOnce(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
  }
  return false;
}
