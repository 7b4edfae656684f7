// The frame of every Diag test: Run drives Begin, Step and Finish on the calling
// thread, asks the heartbeat once a second between steps and reports through the
// caller's handlers. Time ("calendar seconds": heartbeat, polls, estimates) comes
// from an engine Timer and sleeps are SleepSeconds, both on the engine's
// performance-counter source, so a simulated clock drives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Diag/DataBuffer.h"
#include "Diag/TestCallbacks.h"
#include "engine/Timer.h"

namespace QyrDIF {
class CTarget;
}

namespace _Diag {

// A Timer from CreateTimer, handed back with ReleaseTimer.
struct TimerRelease {
  void operator()(Timer* timer) const noexcept { ReleaseTimer(timer); }
};
using TimerHandle = std::unique_ptr<Timer, TimerRelease>;
TimerHandle makeTimer();

class GenericTest {
 public:
  GenericTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, std::string name,
              bool identifyFirst);
  virtual ~GenericTest();
  GenericTest(const GenericTest&) = delete;
  GenericTest& operator=(const GenericTest&) = delete;

  // The test's result code: 0 success, else a Diag code.
  virtual std::int32_t Run();
  // False ends the test before its first step. The base announces the test,
  // needs a target (else 3) and identifies it when asked (a failure gives 5).
  virtual bool Begin();
  // True: call again.
  virtual bool Step() = 0;
  // Reports 100 % if that was not reported yet.
  virtual void Finish();
  // Finish, `aborted`, result 1.
  virtual void Abort();

  // False when the progress callback answered 2.
  bool setProgress(std::uint8_t percent);
  // With keepFirst an earlier non-zero result stays.
  void setResult(std::int32_t code, bool keepFirst);
  std::int32_t result() const { return result_; }
  const std::string& name() const { return name_; }
  std::uint8_t lastPercent() const { return lastPercent_; }

 protected:
  void message(const std::string& text) const;
  // " on Drive '<serial>'"-style endings name the drive by its serial number.
  std::string serial() const;
  // Whole seconds since Run began.
  std::uint64_t now() const;

  QyrDIF::CTarget* target_;
  std::int32_t result_ = 0;
  std::string name_;
  bool identifyFirst_;
  Diag::GenericTestCallbackHandler* progressHandler_;
  std::uint8_t lastPercent_ = 0;

 private:
  TimerHandle clock_;
};

}  // namespace _Diag
