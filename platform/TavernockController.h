// The Tavernock drive-bay controller's library (TavPwrLED.DLL) as the Tavernock
// plug-in loads and calls it: three entry points, each switching, lighting or
// pressing something of one bin (0-7) and answering a signed byte. Nothing is
// loaded from a path or the working folder: the lab installs the controller it
// simulates, and with none installed the library cannot be loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class TavernockController {
 public:
  virtual ~TavernockController() = default;

  // Whether the library has the entry point ("_bTavPower", "_bTavLED", "_bTavSwitch").
  virtual bool hasEntryPoint(std::string_view name) const = 0;
  // `_bTavPower`: state 1 on, 0 off.
  virtual std::int8_t bTavPower(std::uint8_t bin, std::uint8_t state) = 0;
  // `_bTavLED`: the bin's LED byte, bit 0 red, bit 1 yellow, bit 2 green.
  virtual std::int8_t bTavLED(std::uint8_t bin, std::uint8_t leds) = 0;
  // `_bTavSwitch`: presses the bin's switch.
  virtual std::int8_t bTavSwitch(std::uint8_t bin) = 0;
};

// Loads the library: null when it cannot be loaded.
std::shared_ptr<TavernockController> loadTavernockController();
// Null: no library on this machine.
void installTavernockController(std::shared_ptr<TavernockController> library);

}  // namespace platform
