// The "Tavernock" plug-in: the drive-bay controller's bins 0-7, each with its
// drive's power, three LEDs (red, yellow, green) and a switch, through the
// controller's library (TavernockController.h), loaded on first use. "TavBin"
// holds the bin TavAssignBin handed out, -1 for none.
//
// Commands answer the library's value, or -1 for a bin above 7, a library that is
// not loaded or an entry point it lacks; TavAssignBin answers -2 without the
// library. Nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/VarCallback.h"
#include "platform/TavernockController.h"

class TavernockPlugIn : public PlugInBase {
 public:
  static constexpr std::uint8_t kBins = 8;
  enum LedBit : std::uint8_t { kRed = 0x01, kYellow = 0x02, kGreen = 0x04 };
  // What loading the library answers.
  enum LoadResult : std::uint8_t { kLoaded = 0, kNoPower = 1, kNoLed = 2, kNoSwitch = 3, kNoLibrary = 255 };

  TavernockPlugIn();

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;

  // --- Command operations. ---
  signed char TavPower(std::uint8_t bin, std::uint32_t state);
  template <std::uint8_t Colour>
  signed char TavLed(std::uint8_t bin, std::uint32_t state);
  signed char TavSwitch(std::uint8_t bin);
  signed char TavAssignBin();

 private:
  struct Rows;

  // Loads the library unless it is; answers the load result.
  LoadResult load();
  // The library when it is loaded (after trying to load it) and the bin is valid.
  platform::TavernockController* library(std::uint8_t bin);
  void setTavBin(signed char bin);

  std::shared_ptr<platform::TavernockController> library_;
  std::array<std::uint8_t, kBins> leds_{};
  std::array<bool, kBins> assigned_{};
  std::unique_ptr<VarValueCallback<char>> tavBin_;
};
