// Serial over a terminal device: the COM number resolved through the process's port
// map, the line settings in the terminal driver, the rest of the port's control block
// and its time-outs in this object, and the port's read and write time-outs emulated
// around poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "instruments/Serial.h"
#include "platform/SerialLine.h"

class OSSerial final : public Serial {
 public:
  explicit OSSerial(SerialInterruptCheck interrupted = {});
  ~OSSerial() override;

  SerialStatus open(std::uint32_t portNumber) override;
  SerialStatus close() override;
  SerialStatus write(std::span<const std::uint8_t> buffer, std::uint32_t& written) override;
  SerialStatus read(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead, std::uint32_t timeoutMs) override;
  SerialStatus getInQueueCount(std::uint32_t& count) override;
  std::uint32_t enumeratePorts(std::vector<std::uint32_t>& list) override;
  SerialStatus setBaud(std::uint32_t baud) override;
  SerialStatus getBaud(std::uint32_t& baud) override;
  SerialStatus setByteSize(std::uint8_t bits) override;
  SerialStatus getByteSize(std::uint8_t& bits) override;
  SerialStatus setParity(std::uint32_t parity) override;
  SerialStatus getParity(std::uint32_t& parity) override;
  SerialStatus setStopBits(std::uint32_t stopBits) override;
  SerialStatus getStopBits(std::uint32_t& stopBits) override;
  SerialStatus setRtsControl(std::uint32_t mode) override;
  SerialStatus getRtsControl(std::uint32_t& mode) override;
  SerialStatus setDtrControl(std::uint32_t mode) override;
  SerialStatus getDtrControl(std::uint32_t& mode) override;
  SerialStatus setCtsFlow(std::uint32_t on) override;
  SerialStatus getCtsFlow(std::uint32_t& on) override;
  SerialStatus setDsrHandshake(std::uint32_t on) override;
  SerialStatus getDsrHandshake(std::uint32_t& on) override;
  SerialStatus setDsrSense(std::uint32_t on) override;
  SerialStatus getDsrSense(std::uint32_t& on) override;
  SerialStatus setInXonXoff(std::uint32_t on) override;
  SerialStatus getInXonXoff(std::uint32_t& on) override;
  SerialStatus setOutXonXoff(std::uint32_t on) override;
  SerialStatus getOutXonXoff(std::uint32_t& on) override;
  SerialStatus setXoffChar(char c) override;
  SerialStatus getXoffChar(char& c) override;
  SerialStatus setXoffLim(std::uint16_t limit) override;
  SerialStatus getXoffLim(std::uint16_t& limit) override;
  SerialStatus setXonLim(std::uint16_t limit) override;
  SerialStatus getXonLim(std::uint16_t& limit) override;
  SerialStatus setXonChar(char c) override;
  SerialStatus getXonChar(char& c) override;
  SerialStatus clearErrors(std::uint32_t& errors) override;
  SerialStatus setQueueSizes(std::uint32_t inBytes, std::uint32_t outBytes) override;
  SerialStatus setTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                           std::uint32_t writeMultiplier, std::uint32_t writeConstant) override;

 private:
  using Clock = std::chrono::steady_clock;

  // The part of the port's control block that the terminal driver does not hold.
  struct ControlCopy {
    std::uint32_t rtsControl = kRtsDisable;
    std::uint32_t dtrControl = kDtrDisable;
    bool ctsFlow = false;
    bool dsrHandshake = false;
    bool dsrSense = false;
    bool abortOnError = true;
    std::uint16_t xonLim = 2048;
    std::uint16_t xoffLim = 512;
  };

  struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readMultiplier = 0;
    std::uint32_t readConstant = 100;
    std::uint32_t writeMultiplier = 0;
    std::uint32_t writeConstant = 0;
  };

  // The line after open: raw, 9600 8N1, no flow control, DTR and RTS dropped.
  SerialStatus applyDefaults();
  // Reads the line settings, lets `change` alter them (a status other than kOk ends
  // the change) and applies them.
  template <typename Change>
  SerialStatus changeLine(Change change);
  // Reads the line settings into `settings` for a getter.
  SerialStatus lineSettings(platform::LineSettings& settings) const;
  template <typename T>
  SerialStatus setLineField(T platform::LineSettings::*field, T value);
  template <typename T, typename Out>
  SerialStatus getLineField(T platform::LineSettings::*field, Out& value) const;
  // Drives the modem lines and RS-485 mode for these RTS and DTR modes; a device
  // without them keeps the modes in the copy only.
  SerialStatus applyModemLines(std::uint32_t rtsControl, std::uint32_t dtrControl);
  // Applies CTS flow and the RTS mode (CRTSCTS while either asks for it), then the
  // modem lines; the copy changes only when both succeed.
  SerialStatus applyFlowControl(const ControlCopy& wanted);
  // Fields of the copy, which exist only while the port is open.
  template <typename T>
  SerialStatus setCopy(T ControlCopy::*field, T value);
  template <typename T>
  SerialStatus getCopy(T ControlCopy::*field, T& value) const;
  SerialStatus getFlag(bool ControlCopy::*flag, std::uint32_t& on) const;
  // Moves what has arrived into `pending_`, up to `count` bytes in all.
  bool collectInput(std::size_t count);
  // Errors counted since the last call, as clearErrors flags; 0 where the device keeps
  // no counters.
  std::uint32_t takeErrorFlags();
  bool interrupted() const;

  platform::SerialLine line_;
  SerialInterruptCheck interrupted_;
  ControlCopy copy_;
  Timeouts timeouts_;
  // Bytes of a read that has not completed: they stay here, in arrival order, for the
  // next read, and count as queued input.
  std::vector<std::uint8_t> pending_;
  platform::LineErrorCounters counters_;
};
