/*
 * Keeps the drives' power state and the levels last driven on other lines, and works out from them
 * what a line reads. power() holds, per drive, the set of wires that keep it off, and tells the
 * devices when that set becomes empty or stops being empty. The time power last returned then sets
 * the phase of the fault LED in read(). mutex_ guards both maps; the installed wiring has a mutex
 * of its own.
 */
#include "sim/SimWiring.h"

#include <utility>

#include "platform/IoClock.h"
#include "sim/SimDevices.h"

namespace sim {

namespace {

constexpr std::uint64_t kGapMs = 5000, kLongMs = 1500, kShortMs = 400, kDarkMs = 500;
constexpr std::uint64_t kTicksPerMs = 1'000'000;

std::mutex installedMutex;
std::shared_ptr<SimWiring> installed;

bool isLed(LineSignal signal) { return signal == LineSignal::LedActive || signal == LineSignal::LedFault; }

}  // namespace

SimWiring::SimWiring(std::shared_ptr<SimDevices> devices) : devices_(std::move(devices)), start_(platform::ioNow()) {}

SimWiring::Drive& SimWiring::driveOf(const std::string& serial) {
  const auto [it, added] = drives_.try_emplace(serial);
  // Drives start powered, so one first named here counts its LED pattern from the construction of
  // the wiring.
  if (added) it->second.poweredAt = start_;
  return it->second;
}

void SimWiring::drive(const LabLine& line, std::uint32_t level) {
  if (line.signal == LineSignal::Power) {
    power(&line, line.driveSerial, level == line.onLevel);
    return;
  }
  std::lock_guard lock(mutex_);
  outputs_[&line] = level;
}

void SimWiring::power(const void* wire, const std::string& serial, bool on) {
  bool change = false;
  bool nowOn = false;
  {
    std::lock_guard lock(mutex_);
    Drive& d = driveOf(serial);
    const bool wasOn = d.offLines.empty();
    if (on)
      d.offLines.erase(wire);
    else
      d.offLines.insert(wire);
    nowOn = d.offLines.empty();
    change = wasOn != nowOn;
    if (change && nowOn) d.poweredAt = platform::ioNow();
  }
  // Called after mutex_ is released, and only on a change: with two wires off, switching one on
  // leaves the drive off and sends nothing.
  if (change && devices_) devices_->setPowered(serial, nowOn);
}

bool SimWiring::powered(const std::string& serial) const {
  std::lock_guard lock(mutex_);
  const auto it = drives_.find(serial);
  return it == drives_.end() || it->second.offLines.empty();
}

std::optional<std::uint32_t> SimWiring::recorded(const LabLine& line) const {
  std::lock_guard lock(mutex_);
  const auto it = outputs_.find(&line);
  if (it == outputs_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t SimWiring::read(const LabLine& line) const {
  const std::uint32_t lit = line.onLevel, dark = line.onLevel ^ 1u;
  if (line.signal == LineSignal::Power) return powered(line.driveSerial) ? lit : dark;
  if (!isLed(line.signal)) return recorded(line).value_or(1);
  std::uint64_t poweredAt = start_;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = drives_.find(line.driveSerial); it != drives_.end()) {
      if (!it->second.offLines.empty()) return dark;
      poweredAt = it->second.poweredAt;
    }
  }
  if (line.signal == LineSignal::LedActive) return lit;
  const LabDrive* drive = devices_ ? devices_->driveOfSerial(line.driveSerial) : nullptr;
  if (drive == nullptr) return dark;
  const std::uint64_t now = platform::ioNow();
  // A clock that reads earlier than poweredAt counts as 0 ms, since the unsigned difference would
  // wrap to a huge time.
  return faultLedLit(drive->flashCode, now > poweredAt ? (now - poweredAt) / kTicksPerMs : 0) ? lit : dark;
}

bool SimWiring::faultLedLit(const std::vector<std::uint8_t>& code, std::uint64_t elapsedMs) {
  if (code.empty()) return false;
  // For the code {01h} the period is 5000 + 2000 + 7 * 900 = 13300 ms: lit from 5000 to 6500, dark
  // to 7000, then the first 0 bit is lit to 7400.
  std::uint64_t period = kGapMs;
  for (const std::uint8_t byte : code)
    for (int bit = 0; bit < 8; ++bit) period += ((byte >> bit) & 1 ? kLongMs : kShortMs) + kDarkMs;
  std::uint64_t t = elapsedMs % period;
  if (t < kGapMs) return false;
  t -= kGapMs;
  for (const std::uint8_t byte : code)
    for (int bit = 0; bit < 8; ++bit) {
      const std::uint64_t on = (byte >> bit) & 1 ? kLongMs : kShortMs;
      if (t < on) return true;
      t -= on;
      if (t < kDarkMs) return false;
      t -= kDarkMs;
    }
  return false;
}

std::shared_ptr<SimWiring> labWiring() {
  std::lock_guard lock(installedMutex);
  return installed;
}

void installLabWiring(std::shared_ptr<SimWiring> wiring) {
  // Declared before the lock, so the replaced wiring is let go after the mutex is released.
  std::shared_ptr<SimWiring> previous;
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, std::move(wiring));
}

}  // namespace sim
