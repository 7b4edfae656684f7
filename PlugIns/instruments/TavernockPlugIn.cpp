/*
 * Controls the drive bays' power and LEDs, reads their switches and hands out bin numbers to
 * scripts. Commands with a bin go through library(), which checks the bin and then loads the
 * controller library if needed, so nothing has to be opened beforehand. The LED state of each bin
 * is kept here, because the controller takes the three colours as one byte. TavAssignBin shares
 * its result with the script through the TavBin variable.
 */
#include "PlugIns/instruments/TavernockPlugIn.h"

using namespace CommandTable;

namespace {

using T = TavernockPlugIn;

constexpr const char* kPower = "_bTavPower";
constexpr const char* kLed = "_bTavLED";
constexpr const char* kSwitch = "_bTavSwitch";

}  // namespace

// Being nested in the class, the table can name the private member tavBin_.
struct TavernockPlugIn::Rows {
  static constexpr Parameter kBin = val(kTypeUInt8, "bin", "TavBin");
  static constexpr Parameter kState = val(kTypeUInt32, "state", "on");

  static constexpr auto kTable = table<T>(Style{.unknownId = PLUGIN_NO_ERROR}, {
      command<&T::TavPower>("TavPower", kTypeInt8, {kBin, kState}),
      command<&T::TavLed<kRed>>("TavRed", kTypeInt8, {kBin, kState}),
      command<&T::TavLed<kYellow>>("TavYellow", kTypeInt8, {kBin, kState}),
      command<&T::TavLed<kGreen>>("TavGreen", kTypeInt8, {kBin, kState}),
      command<&T::TavSwitch>("TavSwitch", kTypeInt8, {kBin}),
      command<&T::TavAssignBin>("TavAssignBin", kTypeInt8),
      variable<&T::tavBin_>("TavBin", kTypeChar),
  });
};

TavernockPlugIn::TavernockPlugIn()
    : PlugInBase("Tavernock", "", 1, 0), tavBin_(std::make_unique<VarValueCallback<char>>(this, 0)) {}

ePlugInError TavernockPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }

void TavernockPlugIn::initVariables(bool) {
  registerVariables<Rows::kTable>(*this);
  setTavBin(-1);
}

void TavernockPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

void TavernockPlugIn::setTavBin(signed char bin) { tavBin_->quietSetChar(static_cast<char>(bin), 0); }

// library_ is set only after the three entry points are found, so a non-null library_ means they
// can be called. Until then each call tries again and resets TavBin, the LED bytes and the
// assignments; once loaded, they are kept.
TavernockPlugIn::LoadResult TavernockPlugIn::load() {
  if (library_) return kLoaded;
  setTavBin(-1);
  leds_ = {};
  assigned_ = {};
  std::shared_ptr<platform::TavernockController> library = platform::loadTavernockController();
  if (!library) return kNoLibrary;
  if (!library->hasEntryPoint(kPower)) return kNoPower;
  if (!library->hasEntryPoint(kLed)) return kNoLed;
  if (!library->hasEntryPoint(kSwitch)) return kNoSwitch;
  library_ = std::move(library);
  return kLoaded;
}

platform::TavernockController* TavernockPlugIn::library(std::uint8_t bin) {
  // Checked before loading, so bin 8 answers null without a load attempt. TavLed also relies on it
  // for its index into leds_.
  if (bin >= kBins) return nullptr;
  return load() == kLoaded ? library_.get() : nullptr;
}

signed char TavernockPlugIn::TavPower(std::uint8_t bin, std::uint32_t state) {
  platform::TavernockController* controller = library(bin);
  return controller ? controller->bTavPower(bin, state != 0 ? 1 : 0) : -1;
}

// Changes one colour's bit and sends the whole byte, so the other two LEDs keep their state. Red
// on and then green on sends 0x01, then 0x05; red off after that sends 0x04.
template <std::uint8_t Colour>
signed char TavernockPlugIn::TavLed(std::uint8_t bin, std::uint32_t state) {
  platform::TavernockController* controller = library(bin);
  if (!controller) return -1;
  // The byte keeps the change whatever the call answers.
  leds_[bin] = static_cast<std::uint8_t>(state != 0 ? leds_[bin] | Colour : leds_[bin] & ~Colour);
  return controller->bTavLED(bin, leds_[bin]);
}

signed char TavernockPlugIn::TavSwitch(std::uint8_t bin) {
  platform::TavernockController* controller = library(bin);
  return controller ? controller->bTavSwitch(bin) : -1;
}

// A TavBin already within 0-7 is answered again and uses up no bin. Otherwise the lowest
// unassigned bin is taken; no command gives one back, so after eight assignments the answer is -1.
signed char TavernockPlugIn::TavAssignBin() {
  if (load() != kLoaded) return -2;
  char current = 0;
  tavBin_->quietGetChar(current, 0);
  // Only a bin is taken as assigned.
  if (current >= 0 && current < static_cast<char>(kBins)) return static_cast<signed char>(current);
  for (std::uint8_t bin = 0; bin < kBins; ++bin) {
    if (assigned_[bin]) continue;
    assigned_[bin] = true;
    setTavBin(static_cast<signed char>(bin));
    return static_cast<signed char>(bin);
  }
  return -1;
}
