// Spaces the program's idle passes while events stream in. Every wake-up of the
// event loop (each session line a worker hands over is one) ends in an idle pass
// that sends idle and update-UI events to every window of the program; with tens of
// thousands of wake-ups a second that pass costs more than the events themselves.
// The application's ProcessIdle asks allow() first: a pass closer than kSpacing to
// the previous one is put off, and a timer wakes the idle processing once the
// spacing has passed, so the last pass is never lost, only delayed.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <memory>

class IdleSpacing {
 public:
  static constexpr std::chrono::milliseconds kSpacing{10};

  IdleSpacing() = default;
  IdleSpacing(const IdleSpacing&) = delete;
  IdleSpacing& operator=(const IdleSpacing&) = delete;

  // Whether the idle pass may run now; when not, the timer brings it later.
  bool allow();

 private:
  std::chrono::steady_clock::time_point last_{};
  // Made on first use: the application object that owns this exists before the
  // toolkit can make a timer of the event loop's kind.
  std::unique_ptr<wxTimer> catchUp_;
};
