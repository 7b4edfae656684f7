// The lab's Tavernock drive-bay controller behind its library: the
// `bay_controller` section. A fitted bin's drive is power-wired with on level 1:
// `_bTavPower` switches it (Wiring) and answers 1; `_bTavLED` keeps the bin's LED
// byte and answers 1; `_bTavSwitch` counts a press and answers 1; a bin not fitted
// answers 0. The entry points listed as `missing` are not there. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/TavernockController.h"
#include "sim/LabModel.h"

namespace sim {

class SimWiring;

class SimBayController final : public platform::TavernockController {
 public:
  static constexpr std::size_t kBins = 8;

  SimBayController(const LabBayController& lab, std::shared_ptr<SimWiring> wiring);

  bool hasEntryPoint(std::string_view name) const override;
  std::int8_t bTavPower(std::uint8_t bin, std::uint8_t state) override;
  std::int8_t bTavLED(std::uint8_t bin, std::uint8_t leds) override;
  std::int8_t bTavSwitch(std::uint8_t bin) override;

  // What tests look at, per bin: none for a bin not fitted or never switched.
  struct Bin {
    bool fitted = false;
    std::optional<std::string> driveSerial;
    std::optional<bool> power;
    std::uint8_t leds = 0;
    std::uint32_t presses = 0;
  };
  Bin bin(std::uint8_t bin) const;

 private:
  Bin* fitted(std::uint8_t bin);  // mutex_ held; null when not fitted

  const LabBayController lab_;
  std::shared_ptr<SimWiring> wiring_;
  mutable std::mutex mutex_;
  std::array<Bin, kBins> bins_{};
};

std::shared_ptr<SimBayController> labBayController();
void installLabBayController(std::shared_ptr<SimBayController> controller);

}  // namespace sim
