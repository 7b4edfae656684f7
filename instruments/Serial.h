// The serial-port interface of the instrument plug-ins: a COM port by number, its line
// settings, and reads and writes with the port's time-outs. Ports are made only by
// NewOSSerial and destroyed only by DeleteOSSerial, so no exception crosses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

enum class SerialStatus : int {
  kOk = 0,
  kSystemFailure = 1,  // a system call failed, a null buffer, the port not open
  kBadValue = 2,  // an argument or a stored setting outside the accepted set
  kCannotOpen = 4,
  kWriteFailed = 5,
  kReadFailed = 6,
  kReadTimedOut = 7,
};

// Codes of the settings, as scripts give them.
enum SerialParity : std::uint32_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
enum SerialStopBits : std::uint32_t { kOneStopBit = 0, kOneAndHalfStopBits = 1, kTwoStopBits = 2 };
enum SerialRtsControl : std::uint32_t { kRtsDisable = 0, kRtsEnable = 1, kRtsHandshake = 2, kRtsToggle = 3 };
enum SerialDtrControl : std::uint32_t { kDtrDisable = 0, kDtrEnable = 1, kDtrHandshake = 2 };

// Flags of clearErrors.
enum SerialErrorFlags : std::uint32_t {
  kErrorInputOverflow = 0x01,
  kErrorOverrun = 0x02,
  kErrorParity = 0x04,
  kErrorFrame = 0x08,
  kErrorBreak = 0x10,
};

// A time-out value that means "no limit" for a read's own wait, and, as the read
// interval with both read totals 0, "return at once with what has arrived".
inline constexpr std::uint32_t kSerialNoLimit = 0xFFFFFFFFU;

// Asked while a read or write waits: true ends the wait (the script was aborted or
// its session stopped).
using SerialInterruptCheck = std::function<bool()>;

// Getters deliver their value through the out-argument and leave it untouched on
// failure.
class Serial {
 public:
  virtual SerialStatus open(std::uint32_t portNumber) = 0;
  virtual SerialStatus close() = 0;
  // A null buffer: kSystemFailure with `written` untouched.
  virtual SerialStatus write(std::span<const std::uint8_t> buffer, std::uint32_t& written) = 0;
  // Waits at most `timeoutMs` (kSerialNoLimit: without limit) for the read the port's
  // time-outs define; bytesRead is 0 unless the read is complete.
  virtual SerialStatus read(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead, std::uint32_t timeoutMs) = 0;
  virtual SerialStatus getInQueueCount(std::uint32_t& count) = 0;
  // The numbers of the ports present, ascending; returns how many.
  virtual std::uint32_t enumeratePorts(std::vector<std::uint32_t>& list) = 0;
  virtual SerialStatus setBaud(std::uint32_t baud) = 0;
  virtual SerialStatus getBaud(std::uint32_t& baud) = 0;
  virtual SerialStatus setByteSize(std::uint8_t bits) = 0;
  virtual SerialStatus getByteSize(std::uint8_t& bits) = 0;
  virtual SerialStatus setParity(std::uint32_t parity) = 0;
  virtual SerialStatus getParity(std::uint32_t& parity) = 0;
  virtual SerialStatus setStopBits(std::uint32_t stopBits) = 0;
  virtual SerialStatus getStopBits(std::uint32_t& stopBits) = 0;
  virtual SerialStatus setRtsControl(std::uint32_t mode) = 0;
  virtual SerialStatus getRtsControl(std::uint32_t& mode) = 0;
  virtual SerialStatus setDtrControl(std::uint32_t mode) = 0;
  virtual SerialStatus getDtrControl(std::uint32_t& mode) = 0;
  virtual SerialStatus setCtsFlow(std::uint32_t on) = 0;
  virtual SerialStatus getCtsFlow(std::uint32_t& on) = 0;
  virtual SerialStatus setDsrHandshake(std::uint32_t on) = 0;
  virtual SerialStatus getDsrHandshake(std::uint32_t& on) = 0;
  virtual SerialStatus setDsrSense(std::uint32_t on) = 0;
  virtual SerialStatus getDsrSense(std::uint32_t& on) = 0;
  virtual SerialStatus setInXonXoff(std::uint32_t on) = 0;
  virtual SerialStatus getInXonXoff(std::uint32_t& on) = 0;
  virtual SerialStatus setOutXonXoff(std::uint32_t on) = 0;
  virtual SerialStatus getOutXonXoff(std::uint32_t& on) = 0;
  virtual SerialStatus setXoffChar(char c) = 0;
  virtual SerialStatus getXoffChar(char& c) = 0;
  virtual SerialStatus setXoffLim(std::uint16_t limit) = 0;
  virtual SerialStatus getXoffLim(std::uint16_t& limit) = 0;
  virtual SerialStatus setXonLim(std::uint16_t limit) = 0;
  virtual SerialStatus getXonLim(std::uint16_t& limit) = 0;
  virtual SerialStatus setXonChar(char c) = 0;
  virtual SerialStatus getXonChar(char& c) = 0;
  virtual SerialStatus clearErrors(std::uint32_t& errors) = 0;
  virtual SerialStatus setQueueSizes(std::uint32_t inBytes, std::uint32_t outBytes) = 0;
  virtual SerialStatus setTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier,
                                   std::uint32_t readConstant, std::uint32_t writeMultiplier,
                                   std::uint32_t writeConstant) = 0;
  virtual ~Serial() = default;
};

// Destroys a port, returning 1 when its destruction failed.
int DeleteOSSerial(Serial* port) noexcept;

struct SerialDeleter {
  void operator()(Serial* port) const noexcept { DeleteOSSerial(port); }
};
using SerialPtr = std::unique_ptr<Serial, SerialDeleter>;

// A closed port on the process's COM map; null when it cannot be made. Its waits end
// early when `interrupted` answers true.
SerialPtr NewOSSerial(SerialInterruptCheck interrupted = {}) noexcept;
