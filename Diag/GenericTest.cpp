/*
 * Runs a test from start to end and keeps its result, progress and clock. Run calls Begin, then
 * Step until it returns false, then Finish, with a heartbeat callback between steps that can abort
 * the run. Derived tests override these stages and report through setResult, setProgress and
 * message.
 */
#include "Diag/GenericTest.h"

#include "QyrDIF/CDevice.h"

namespace _Diag {

TimerHandle makeTimer() { return TimerHandle(CreateTimer()); }

GenericTest::GenericTest(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, std::string name,
                         bool identifyFirst)
    : target_(target),
      name_(std::move(name)),
      identifyFirst_(identifyFirst),
      progressHandler_(Diag::findGenericHandler(handlers)),
      clock_(makeTimer()) {}

GenericTest::~GenericTest() = default;

std::int32_t GenericTest::Run() {
  result_ = Diag::kDiagSuccess;
  clock_->start();
  std::uint64_t nextHeartbeat = now() + 1;
  lastPercent_ = 0;
  if (progressHandler_->progress(0) == 2) return result_;
  if (!Begin()) return result_;
  for (;;) {
    const std::uint64_t time = now();
    if (time >= nextHeartbeat) {
      if (progressHandler_->heartbeat() == 2) {
        Abort();
        return result_;
      }
      // Counted from the current time, so missed beats are not made up: after a step of 30 seconds
      // there is one heartbeat, not thirty.
      nextHeartbeat = time + 1;
    }
    if (!Step()) break;
  }
  Finish();
  return result_;
}

bool GenericTest::Begin() {
  if (!name_.empty()) message("Beginning test '" + name_ + "'");
  if (target_ == nullptr) {
    message("Invalid Target!");
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (identifyFirst_ && target_->identify(nullptr, 0) != 0) {
    message("InitIdentifiers Failed!");
    setResult(Diag::kDiagCommandFailed, true);
    return false;
  }
  return true;
}

void GenericTest::Finish() {
  // Keeps 100 from being reported twice when the last step has already reached it.
  if (lastPercent_ == 100) return;
  lastPercent_ = 100;
  progressHandler_->progress(100);
}

void GenericTest::Abort() {
  Finish();
  progressHandler_->aborted();
  // Set directly rather than through setResult, so that an abort replaces an earlier failure too.
  result_ = Diag::kDiagAborted;
}

// An unchanged percentage makes no callback and counts as "go on"; false means the handler
// answered 2.
bool GenericTest::setProgress(std::uint8_t percent) {
  if (percent == lastPercent_) return true;
  lastPercent_ = percent;
  return progressHandler_->progress(percent) != 2;
}

void GenericTest::setResult(std::int32_t code, bool keepFirst) {
  // With keepFirst a later success or follow-on error cannot hide the first failure.
  if (keepFirst && result_ != 0) return;
  result_ = code;
}

void GenericTest::message(const std::string& text) const { progressHandler_->message(text); }

std::string GenericTest::serial() const { return target_ != nullptr ? target_->getSerialNumber() : std::string(); }

std::uint64_t GenericTest::now() const {
  const double seconds = clock_->secondsSinceStart();
  // Whole seconds, rounded down; the test for > 0 avoids converting a negative double to an
  // unsigned type, which is undefined.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace _Diag
