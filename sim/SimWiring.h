// The lab's wiring: the lines of the daq card, the LabJack devices and the bay
// controller that reach the drives, named by their serials.
//
//   power       a drive with power lines starts powered and is off while any of them
//               is off; off, it answers nothing, on again it answers as after power
//               returns (SimScsiDisk::setPowered, SimAtaDisk::setPowered)
//   led_active  lit while the drive is powered
//   led_fault   plays the drive's flash_code from the moment it is powered: dark
//               5000 ms, then for each bit of each byte, least significant first,
//               lit 1500 ms (1) or 400 ms (0) and dark 500 ms, then again from the
//               gap; dark without a code. Times are the simulated clock's
//   the rest    start1, start2 and address outputs are recorded only
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/LabModel.h"

namespace sim {

class SimDevices;

class SimWiring {
 public:
  explicit SimWiring(std::shared_ptr<SimDevices> devices);

  // An instrument drives `line` (the identity of its wire) to `level`.
  void drive(const LabLine& line, std::uint32_t level);
  // The level `line` reads now: an LED's on_level while lit; a power line's on_level
  // while its drive is powered; an output the level last driven; 1 otherwise.
  std::uint32_t read(const LabLine& line) const;
  // A power line `wire` of the drive of `serial` switched on or off.
  void power(const void* wire, const std::string& serial, bool on);

  bool powered(const std::string& serial) const;
  // What a recorded output was last driven to (tests).
  std::optional<std::uint32_t> recorded(const LabLine& line) const;

  // Whether the drive's LED is lit at `elapsedMs` after its power came on.
  static bool faultLedLit(const std::vector<std::uint8_t>& code, std::uint64_t elapsedMs);

 private:
  struct Drive {
    std::set<const void*> offLines;
    std::uint64_t poweredAt = 0;  // simulated clock ticks
  };
  Drive& driveOf(const std::string& serial);  // mutex_ held

  std::shared_ptr<SimDevices> devices_;
  std::uint64_t start_;
  mutable std::mutex mutex_;
  std::map<std::string, Drive> drives_;
  std::map<const LabLine*, std::uint32_t> outputs_;
};

// The installed lab's wiring; null without a lab.
std::shared_ptr<SimWiring> labWiring();
void installLabWiring(std::shared_ptr<SimWiring> wiring);

}  // namespace sim
