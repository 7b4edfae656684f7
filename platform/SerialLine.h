// A serial line on a terminal device: opened for exclusive use, the line settings
// that the terminal driver holds (speed, frame, software and hardware flow control),
// the modem control lines, and non-blocking transfers with waits on the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

enum class LineParity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t dataBits = 8;  // 5 to 8
  LineParity parity = LineParity::kNone;
  bool twoStopBits = false;  // with 5 data bits the UART sends one and a half
  bool xonXoffInput = false;  // send XOFF and XON as the input queue fills and drains
  bool xonXoffOutput = false;  // hold output between a received XOFF and XON
  char xonChar = 0x11;
  char xoffChar = 0x13;
  bool rtsCts = false;  // hardware flow control on RTS and CTS

  bool operator==(const LineSettings&) const = default;
};

enum class ModemLine : std::uint8_t { kDtr, kRts };

// Outcome of a request the device may not implement: a pseudo-terminal has no modem
// lines, RS-485 mode or error counters.
enum class LineResult : std::uint8_t { kOk, kUnsupported, kFailed };

enum class WaitResult : std::uint8_t { kReady, kTimedOut, kFailed };

// The driver's cumulative receive error counts.
struct LineErrorCounters {
  std::uint32_t frame = 0;
  std::uint32_t overrun = 0;  // the UART's own receive buffer
  std::uint32_t parity = 0;
  std::uint32_t breaks = 0;
  std::uint32_t bufferOverrun = 0;  // the driver's input buffer
};

class SerialLine {
 public:
  enum class OpenError : std::uint8_t { kNone, kCannotOpen, kNotTerminal, kInUse };

  SerialLine() = default;
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Closes the line when one is open, then opens the character device at `path`
  // without making it the controlling terminal, non-blocking, and takes it for this
  // object alone (an advisory lock and the driver's exclusive mode). Anything that is
  // not a character device is refused before it is opened.
  OpenError open(const std::string& path);
  void close() noexcept;
  bool isOpen() const noexcept { return fd_ >= 0; }

  // Raw mode: no input or output processing, no echo, no signals, the receiver on,
  // modem status lines ignored, no flow control, reads that never block.
  bool makeRaw();

  // A pseudo-terminal has no wire: its driver always runs 8 data bits without parity.
  // The data bits and parity asked of one are kept here and read back as set.
  bool readSettings(LineSettings& settings) const;
  // Applies all the settings; false when the driver refuses any of them (a speed it
  // cannot run at within 2 %), and then the line is left as it was.
  bool applySettings(const LineSettings& settings);

  LineResult setModemLine(ModemLine line, bool raised);
  // RS-485 mode with RTS raised while sending.
  LineResult setRtsOnSend(bool enabled);
  LineResult readErrorCounters(LineErrorCounters& counters) const;
  // Bytes received and not yet read.
  bool inputQueued(std::size_t& count) const;

  // Waits up to `milliseconds` for input or for room to write. A hang-up or error of
  // the device fails the wait unless input is still there to be read.
  WaitResult waitReadable(int milliseconds) const;
  WaitResult waitWritable(int milliseconds) const;

  // Non-blocking transfers: the bytes moved, 0 when none can be now, -1 on failure.
  std::ptrdiff_t readSome(std::span<std::uint8_t> buffer);
  std::ptrdiff_t writeSome(std::span<const std::uint8_t> buffer);

 private:
  struct Frame {
    std::uint8_t dataBits = 8;
    LineParity parity = LineParity::kNone;
  };

  int fd_ = -1;
  bool pseudoTerminal_ = false;
  Frame pseudoFrame_;
};

}  // namespace platform
