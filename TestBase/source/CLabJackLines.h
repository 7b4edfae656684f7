// The drive control lines of test fixtures wired to LabJack U3 devices: each
// fixture's drive power, its start and address outputs, and its activity and fault
// LEDs, which tell LED on-times and the blinked flash code of the fault LED. Up to
// four fixture configurations (one per host adapter) share devices or use several;
// one is current. The wiring comes from "Labjack.cfg" in the user's ZKV
// configuration folder, else from the defaults below. The LabJack UD library is the
// installed one (platform::installedLabJackUd); without it nothing is present.
//
// Failures are explicit error reports (fail), followed by the LabJack error's text.
// Creating the object powers up configuration 0 and powers off the others.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace platform {
class LabJackUd;
}

struct LabJackConfig_s {
  std::int32_t id = 0;                   // the device's local id; 0: not used
  std::optional<std::int32_t> handle;    // none when the device was not opened
  std::int32_t powerLine = 0;
  std::int32_t start1Line = 0;
  std::int32_t start2Line = 0;
  std::int32_t addressLine = 0;
  std::int32_t ledActiveLine = 0;
  std::int32_t ledFaultLine = 0;
};

class CLabJackLines {
 public:
  static constexpr std::uint16_t kConfigs = 4;
  static constexpr std::int32_t kUnwired = 20;  // a line from here on is not wired
  static constexpr std::uint32_t kLedTimeoutMs = 25000;
  static constexpr std::uint32_t kFlashStartMs = 3000;
  static constexpr std::uint32_t kMaxFlashMs = 20000;
  static constexpr std::uint32_t kFlashBitHighMs = 1000;
  static constexpr int kFlashAttempts = 60;
  static constexpr int kFlashBits = 40;
  static constexpr std::size_t kFlashBytes = 5;
  static constexpr std::int16_t kPowerSettleMs = 500;

  // The wiring when there is no configuration file.
  static const std::array<LabJackConfig_s, kConfigs> kDefaultWiring;

  CLabJackLines();
  CLabJackLines(const CLabJackLines&) = delete;
  CLabJackLines& operator=(const CLabJackLines&) = delete;

  // The wiring file: <XDG_CONFIG_HOME or ~/.config>/ZKV/Labjack.cfg.
  static std::filesystem::path configFile();

  bool present() const { return present_; }
  const LabJackConfig_s& config(std::uint16_t index) const { return configs_.at(index); }

  bool SetCurrentHBA(std::uint16_t index);
  std::uint16_t GetCurrentHBA() const { return current_; }
  bool SetStart1(bool level);
  bool SetStart2(bool level);
  bool SetAddress(bool level);
  bool EnablePower(bool on);
  bool CyclePower(std::int32_t milliseconds);  // a negative delay waits 0 ms
  bool PowerUpAll();
  bool PowerUpCurrent();
  // 1 while the LED is lit, 0 while dark, -1 when not present or on an error.
  std::int32_t GetLEDState(bool active);
  // The milliseconds until the LED shows `state`, or limit + 1 after an error.
  std::uint32_t waitLEDState(std::int32_t state, bool active, std::uint32_t limitMs);
  std::uint32_t GetLEDStateTime(bool active, std::int32_t which);
  // Five bytes; null fails.
  bool GetFlashCode(std::uint8_t* flashCode);

 private:
  enum class Line { kStart1, kStart2, kAddress };
  // Reads the wiring file into configs_; false when it does not open.
  bool readConfigFile();
  // Writes one output of a configuration: its LabJack error, 0 for a line not wired.
  std::int32_t drive(std::uint16_t index, std::int32_t line, std::int32_t level);
  bool setControl(std::uint16_t index, Line which, bool level);
  bool enablePower(std::uint16_t index, bool on);
  // "\tError Number = <code> : <text>" for a failed call.
  void errorReport(std::int32_t code);

  std::shared_ptr<platform::LabJackUd> library_;
  bool present_ = false;
  std::uint16_t current_ = 0;
  std::array<LabJackConfig_s, kConfigs> configs_;
};
