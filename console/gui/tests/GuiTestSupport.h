// Shared pieces of the widget tests: the event pump and a frame per test.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

namespace gui_test {

// Lets the toolkit deliver what is pending (size allocations, posted events).
inline void pump(int rounds = 3) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(5);
  }
  wxTheApp->ProcessPendingEvents();
}

// Pumps until the condition holds or the time is up; the condition's last value.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(1);
  }
  return true;
}

// Runs the toolkit's event loop, as the program does, until the condition holds or
// the time is up (checked every few milliseconds); the condition's last value. Where
// pump() sleeps between its rounds, events here are handled the moment they come,
// so a long exchange with a worker goes at the program's pace.
inline bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  wxEventLoop loop;
  wxTimer check;
  check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (condition() || std::chrono::steady_clock::now() > end) loop.Exit();
  });
  check.Start(5);
  loop.Run();
  check.Stop();
  return condition();
}

// Every test gets a frame of its own, destroyed with the test.
class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "test", wxDefaultPosition, wxSize(800, 600));
  }
  void TearDown() override {
    frame->Destroy();
    pump(1);
  }

  wxFrame* frame = nullptr;
};

}  // namespace gui_test
