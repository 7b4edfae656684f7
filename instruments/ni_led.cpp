/*
 * Times the LED lines of a DAQ input port by polling and decodes a blink code from those times.
 * Each get_LED_State_mS() call normally returns at the edge where the next one starts measuring,
 * so get_flash_code() has to alternate the two levels without a pause between calls.
 */
#include "instruments/ni_led.h"

#include <algorithm>
#include <array>

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "instruments/ni_daq.h"

namespace {

constexpr std::uint32_t kGapMs = 3500, kLongPulseMs = 1000, kAbortMs = 20000;
constexpr int kTries = 60, kBits = 8;

std::uint64_t nowMs() { return get_elapsed_tenth_ms() / 10; }

}  // namespace

// LED_ACTIVE is bit 1 of port 4 and any other line bit 0, so a port value of 02h reads as 1 for
// LED_ACTIVE only.
bool ni_led::read_line(std::uint8_t line, std::uint8_t& level) {
  std::uint8_t port = 0;
  if (!daq_.read_port_raw(4, port)) return false;
  level = static_cast<std::uint8_t>((port >> (line == LED_ACTIVE ? 1 : 0)) & 1u);
  return true;
}

// Gives the time the line spends away from `level`: the first wait sits out `level`, the second
// lasts until it returns. LED_ON thus measures a dark period. A wait cut short still yields the
// time so far.
std::uint32_t ni_led::get_LED_State_mS(std::uint8_t line, std::uint8_t level) {
  // Waits while the line reads `level` (or, with `away`, anything else); false when
  // the wait timed out, was aborted or could not read.
  const auto wait = [&](bool away, std::uint64_t start, const char* timeout) {
    std::uint8_t now = 0;
    while (read_line(line, now) && (now == level) != away) {
      if (scriptInterrupted()) return;
      if (nowMs() - start > kTimeoutMs) {
        fail(timeout, kTimeoutMs / 1000);
        return;
      }
    }
  };
  wait(false, nowMs(), "ERROR1: ni_led::get_LED_State_mS() timeout over %u seconds");
  const std::uint64_t start = nowMs();
  wait(true, start, "ERROR2: ni_led::get_LED_State_mS() timeout over %u seconds");
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(nowMs() - start, UINT32_MAX));
}

bool ni_led::get_flash_code(std::span<std::uint8_t, kFlashBytes> code) {
  std::array<std::uint8_t, kFlashBytes> reversed{};
  std::fill(code.begin(), code.end(), std::uint8_t{0});
  bool ended = false;
  bool secondByte = false;
  for (int attempt = 0; attempt < kTries && !ended && !scriptInterrupted(); ++attempt) {
    const std::uint32_t dark = get_LED_State_mS(LED_FAULT, LED_ON);
    // So long a dark period ends the search without a pulse sequence, and the answer is still
    // true.
    if (dark >= kAbortMs) {
      ended = true;
      break;
    }
    if (dark < kGapMs) continue;
    for (std::uint32_t j = 0; j < kFlashBytes && !ended; ++j) {
      if (j > 0) secondByte = true;
      for (int k = 0; k < kBits && !ended; ++k) {
        if (scriptInterrupted()) return false;
        if (get_LED_State_mS(LED_FAULT, LED_OFF) >= kLongPulseMs) {
          // The first pulse is bit 0 here and bit 7 in `reversed`: long, short, long and then the
          // gap give 05h and A0h.
          code[j] = static_cast<std::uint8_t>(code[j] + (1u << k));
          reversed[j] = static_cast<std::uint8_t>(reversed[j] + (1u << (kBits - 1 - k)));
        }
        if (get_LED_State_mS(LED_FAULT, LED_ON) >= kGapMs) ended = true;
      }
    }
  }
  // Codes of up to eight pulses stay lowest bit first; longer ones are taken highest bit first.
  if (secondByte) std::copy(reversed.begin(), reversed.end(), code.begin());
  return ended;
}
