// LED timing on the NI DAQ card: how long a drive's LED line stays away from a
// level, and the decoding of the flash code the fault LED blinks. The lines are
// port 4 bit 0 (fault) and bit 1 (active). Time is PVN's elapsed test time; the
// port is polled as fast as the reads return, without sleeping. Every wait ends on
// a script abort.
#pragma once

#include <cstdint>
#include <span>

class ni_daq;

class ni_led {
 public:
  enum Line : std::uint8_t { LED_FAULT = 0, LED_ACTIVE = 1 };
  enum Level : std::uint8_t { LED_ON = 0, LED_OFF = 1 };
  static constexpr std::uint32_t kFlashBytes = 5;
  static constexpr std::uint32_t kTimeoutMs = 25000;

  explicit ni_led(ni_daq& daq) : daq_(daq) {}

  // The line's level now (port 4 read raw); the other level of a failed read is
  // never reported: none then.
  bool read_line(std::uint8_t line, std::uint8_t& level);
  // Waits while the line reads `level`, then answers how long it stayed away from
  // it, in milliseconds; ERROR1 or ERROR2 after 25 seconds of either.
  std::uint32_t get_LED_State_mS(std::uint8_t line, std::uint8_t level);
  // Decodes the fault LED's code into the 5 bytes; true when it ended with a gap or
  // the 20-second abort, false when the tries ran out.
  bool get_flash_code(std::span<std::uint8_t, kFlashBytes> code);

 private:
  ni_daq& daq_;
};
