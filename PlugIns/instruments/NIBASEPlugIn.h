// The "NiBase" plug-in: a drive's power supply and its two LED lines on the NI DAQ
// card (ni_daq, ni_led). Power is port 2 bit 0 (0 on), the fault and active LEDs
// port 4 bits 0 and 1. PS and LED handles are slots of two tables of 4; they only
// prove that a create succeeded, every handle drives the same lines. The first
// create of a plug-in initialises the card until it succeeds; without the card a
// create gives -1.
//
// Failures are PVN explicit error reports, counted against the failure limit; a
// command that meets PVN's terminate exception passes it on under the thread's
// RethrowTerminateException flag, otherwise it ends with 24.
#pragma once

#include <cstdint>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"

class NIBASEPlugIn : public PlugInBase {
 public:
  static constexpr std::int32_t kSlots = 4;
  enum eFlashLED : std::uint32_t { FlashLEDMaxLength = 5 };
  enum eLEDLine : std::uint32_t { LED_FAULT = 0, LED_ACTIVE = 1 };
  enum eLEDLevel : std::uint32_t { LED_ON = 0, LED_OFF = 1 };

  NIBASEPlugIn();

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  // --- Command operations. ---
  int PS_create();
  void PS_delete(int handle);
  std::uint32_t PS_on(int handle);
  std::uint32_t PS_off(int handle);
  void PS_cycle_power(int handle, short delay);
  int LED_create();
  void LED_delete(int handle);
  std::uint8_t LED_get_active(int handle);
  std::uint8_t LED_get_fault(int handle);
  std::uint32_t LED_get_flash_code(int handle, CDataPtr<unsigned char>& buffer);
  std::uint32_t LED_get_LED_state_ms(int handle, std::uint8_t line, std::uint8_t level);

 private:
  struct Rows;
  struct Handle {};  // a create that succeeded

  // Initialises the card unless this plug-in did; then a new handle in `table`.
  int create(HandleTable<Handle>& table);
  // Whether the handle is in the table; else the report with it.
  bool known(const HandleTable<Handle>& table, int handle, const char* report);
  std::uint32_t power(int handle, int value, const char* report);
  std::uint8_t line(int handle, std::uint8_t which, const char* report);

  HandleTable<Handle> supplies_{kSlots};
  HandleTable<Handle> leds_{kSlots};
  bool initialised_ = false;
};
