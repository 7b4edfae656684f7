/*
 * Switches a power supply and reads two LED lines for scripts, through the one ni_daq card object.
 * execute looks up the command's row in kTable and calls its method inside runLibraryCall. A
 * script calls PS_create or LED_create first, because the commands that use the card look the
 * handle up before they touch it. The handle selects nothing on the card, so two handles of one
 * table act on the same hardware. Clear all empties both tables, and scripts then need new
 * handles.
 */
#include "PlugIns/instruments/NIBASEPlugIn.h"

#include <memory>
#include <span>

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "instruments/ni_daq.h"
#include "instruments/ni_led.h"

using namespace CommandTable;

namespace {

using N = NIBASEPlugIn;

constexpr int kPowerPort = 2, kPowerBit = 0;

}  // namespace

struct NIBASEPlugIn::Rows {
  static constexpr ConstantTableEntry kConstants[] = {
      ZKV_CONSTANTS(FlashLEDMaxLength, LED_FAULT, LED_ACTIVE, LED_ON, LED_OFF)};

  static constexpr Parameter kHandle = val(kTypeInt32, "handle");

  static constexpr auto kTable = table<N>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
      command<&N::PS_create>("PS_create", kTypeInt32).help("PS_create"),
      command<&N::PS_delete>("PS_delete", kTypeVoid, {kHandle}).help("PS_delete"),
      command<&N::PS_on>("PS_on", kTypeUInt32, {kHandle}).help("PS_on"),
      command<&N::PS_off>("PS_off", kTypeUInt32, {kHandle}).help("PS_off"),
      command<&N::PS_cycle_power>("PS_cycle_power", kTypeVoid, {kHandle, val(kTypeInt16, "delay")})
          .help("PS_cycle_power"),
      command<&N::LED_create>("LED_create", kTypeInt32).help("LED_create"),
      command<&N::LED_delete>("LED_delete", kTypeVoid, {kHandle}).help("LED_delete"),
      command<&N::LED_get_active>("LED_get_active", kTypeUInt8, {kHandle}).help("LED_get_active"),
      command<&N::LED_get_fault>("LED_get_fault", kTypeUInt8, {kHandle}).help("LED_get_fault"),
      command<&N::LED_get_flash_code>("LED_get_flash_code", kTypeUInt32, {kHandle, ptr(kTypeUInt8, "buffer")})
          .help("LED_get_flash_code"),
      command<&N::LED_get_LED_state_ms>("LED_get_LED_state_ms", kTypeUInt32,
                                        {kHandle, val(kTypeUInt8, "line"), val(kTypeUInt8, "level")})
          .help("LED_get_LED_State_mS"),
  });
};

NIBASEPlugIn::NIBASEPlugIn() : PlugInBase("NiBase", "", 0, 0) {}

ePlugInError NIBASEPlugIn::execute(const PlugInCallRecord& record) {
  return runLibraryCall([&] { return dispatch<Rows::kTable>(*this, record); });
}

void NIBASEPlugIn::initTypes(PlugInMediator*) {
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

void NIBASEPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::uint32_t NIBASEPlugIn::notify(std::uint32_t event) {
  // initialised_ is left alone, so a create after clear all hands out a new handle without
  // initialising the card again. The answer does not depend on the event.
  if (event == kEventClearAll) {
    supplies_.deleteAll();
    leds_.deleteAll();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

int NIBASEPlugIn::create(HandleTable<Handle>& table) {
  // A failed initialise leaves the flag false, so the next create tries again. Both tables share
  // the flag: after a successful PS_create, LED_create goes straight to its table.
  if (!initialised_) initialised_ = ni_daq::instance().initialize();
  if (!initialised_) return -1;
  return table.insert(std::make_unique<Handle>());
}

// The report is a format string that receives the handle, so a new caller's text needs exactly one
// %d.
bool NIBASEPlugIn::known(const HandleTable<Handle>& table, int handle, const char* report) {
  if (table.get(handle) != nullptr) return true;
  fail(report, handle);
  return false;
}

// The value is the level put on the line, not an on/off wish: PS_on passes 0 and PS_off passes 1.
// The answer tells whether the write succeeded, so PS_off also gives 1 on success; a bad handle or
// a failed write gives 0.
std::uint32_t NIBASEPlugIn::power(int handle, int value, const char* report) {
  if (!known(supplies_, handle, report)) return 0;
  return ni_daq::instance().write_bit(kPowerPort, kPowerBit, value) ? 1 : 0;
}

std::uint8_t NIBASEPlugIn::line(int handle, std::uint8_t which, const char* report) {
  if (!known(leds_, handle, report)) return 0;
  ni_led led(ni_daq::instance());
  std::uint8_t level = 0;
  return led.read_line(which, level) ? level : 0;
}

int NIBASEPlugIn::PS_create() { return create(supplies_); }

void NIBASEPlugIn::PS_delete(int handle) { supplies_.erase(handle); }

std::uint32_t NIBASEPlugIn::PS_on(int handle) { return power(handle, 0, "PC_PS_on() received invalid handle=%d"); }

std::uint32_t NIBASEPlugIn::PS_off(int handle) { return power(handle, 1, "PC_PS_off() received invalid handle=%d"); }

// Writes the off level, waits, then writes the on level, so the supply ends switched on even if it
// was off before the call. With a delay of 0 the two writes follow each other directly.
void NIBASEPlugIn::PS_cycle_power(int handle, short delay) {
  if (!known(supplies_, handle, "PC_PS_cycle_power() received invalid handle=%d")) return;
  ni_daq& daq = ni_daq::instance();
  daq.write_bit(kPowerPort, kPowerBit, 1);
  delays(delay);  // none for 0 or less; an abort ends it
  daq.write_bit(kPowerPort, kPowerBit, 0);
}

int NIBASEPlugIn::LED_create() { return create(leds_); }

void NIBASEPlugIn::LED_delete(int handle) { leds_.erase(handle); }

std::uint8_t NIBASEPlugIn::LED_get_active(int handle) {
  return line(handle, ni_led::LED_ACTIVE, "LED_get_active() received invalid handle=%d");
}

std::uint8_t NIBASEPlugIn::LED_get_fault(int handle) {
  return line(handle, ni_led::LED_FAULT, "LED_get_gault() received invalid handle=%d");
}

// Bad arguments end in a throw rather than a return of 0, because 0 is a regular answer here: the
// code was read but did not end. The size is checked before the card is used, since the copy below
// writes kFlashBytes bytes whatever the code's length.
std::uint32_t NIBASEPlugIn::LED_get_flash_code(int handle, CDataPtr<unsigned char>& buffer) {
  if (buffer.data == nullptr) {
    fail("LED_get_flash_code(): error popping params of stack");
    throw PLUGIN_ERROR;
  }
  if (!known(leds_, handle, "LED_get_flash_code() received invalid handle=%d")) throw PLUGIN_ERROR;
  if (buffer.byteSize < ni_led::kFlashBytes) {
    fail("LED_get_flash_code() received buffer of size=%d, need=%ld", static_cast<int>(buffer.byteSize),
         static_cast<long>(ni_led::kFlashBytes));
    throw PLUGIN_ERROR;
  }
  // Starts zeroed and is copied out in both cases, so the script's buffer is overwritten even when
  // the answer is 0.
  std::array<std::uint8_t, ni_led::kFlashBytes> code{};
  ni_led led(ni_daq::instance());
  const bool ended = led.get_flash_code(code);
  std::copy(code.begin(), code.end(), static_cast<unsigned char*>(buffer.data));
  return ended ? 1 : 0;
}

std::uint32_t NIBASEPlugIn::LED_get_LED_state_ms(int handle, std::uint8_t line, std::uint8_t level) {
  if (!known(leds_, handle, "LED_get_LED_state_ms() received invalid handle=%d")) return 0;
  ni_led led(ni_daq::instance());
  return led.get_LED_State_mS(line, level);
}
