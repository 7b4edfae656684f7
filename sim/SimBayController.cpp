/*
 * Keeps the state of the drive bins in memory and passes a bin's power switch on to the wiring,
 * which is told the drive's serial. The bin calls look up the bin through fitted() under mutex_
 * before they change anything. The lab's one controller is held behind a second lock.
 */
#include "sim/SimBayController.h"

#include <algorithm>
#include <utility>

#include "sim/SimWiring.h"

namespace sim {

namespace {

std::mutex installedMutex;
std::shared_ptr<SimBayController> installed;

}  // namespace

SimBayController::SimBayController(const LabBayController& lab, std::shared_ptr<SimWiring> wiring)
    : lab_(lab), wiring_(std::move(wiring)) {
  for (const LabBayBin& b : lab_.bins) {
    bins_[b.bin].fitted = true;
    bins_[b.bin].driveSerial = b.driveSerial;
  }
}

bool SimBayController::hasEntryPoint(std::string_view name) const {
  return std::find(lab_.missing.begin(), lab_.missing.end(), name) == lab_.missing.end();
}

SimBayController::Bin* SimBayController::fitted(std::uint8_t bin) {
  return bin < kBins && bins_[bin].fitted ? &bins_[bin] : nullptr;
}

std::int8_t SimBayController::bTavPower(std::uint8_t bin, std::uint8_t state) {
  std::optional<std::string> serial;
  {
    std::lock_guard lock(mutex_);
    Bin* b = fitted(bin);
    if (b == nullptr) return 0;
    b->power = state != 0;
    serial = b->driveSerial;
  }
  // Called after mutex_ is released, so the work on the drive does not hold up bin() or the other
  // switches. The address passed stays the same for the controller's life.
  if (serial && wiring_) wiring_->power(&bins_[bin], *serial, state != 0);
  return 1;
}

std::int8_t SimBayController::bTavLED(std::uint8_t bin, std::uint8_t leds) {
  std::lock_guard lock(mutex_);
  Bin* b = fitted(bin);
  if (b == nullptr) return 0;
  b->leds = leds;
  return 1;
}

std::int8_t SimBayController::bTavSwitch(std::uint8_t bin) {
  std::lock_guard lock(mutex_);
  Bin* b = fitted(bin);
  if (b == nullptr) return 0;
  ++b->presses;
  return 1;
}

SimBayController::Bin SimBayController::bin(std::uint8_t bin) const {
  std::lock_guard lock(mutex_);
  return bin < kBins ? bins_[bin] : Bin{};
}

std::shared_ptr<SimBayController> labBayController() {
  std::lock_guard lock(installedMutex);
  return installed;
}

void installLabBayController(std::shared_ptr<SimBayController> controller) {
  // Declared before the lock, so a replaced controller that has no other owner is destroyed after
  // installedMutex is released.
  std::shared_ptr<SimBayController> previous;
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, std::move(controller));
}

}  // namespace sim
