// The lab's read-channel tester: an instrument on a pseudo-terminal, served from a
// thread of its own, whose slave side the COM map gives the lab's `com` port.
//
// Every byte it receives is echoed (a `wrong_echo` fault sends it plus 1, `no_echo`
// and `silent` send nothing; `silent` answers nothing at all). Write-register codes
// 00h-20h take the next byte as their value; a value of 13h or 17h goes into the
// low or high half of the write RAM at the pointer (0Eh low, 0Fh high), of 14h or
// 19h into the compare RAM. Read-only codes 40h-50h answer one byte after their
// echo: 40h-43h, 46h, 4Ch, 4Dh, 4Fh 0; 44h and 4Eh the channel data latched by the
// last 85h; 45h the preamp data (00h); 47h and 4Bh the write RAM at the pointer; 48h
// and 49h the revisions; 4Ah the address of the last 85h or 86h; 50h the write
// register that the last value of 18h names. 85h latches channel register (0Ch) >> 1,
// 86h stores the data bytes (0Ah low, 10h high) into it; 81h-84h, 87h and 88h change
// nothing. Every byte is logged in both directions.
//
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/LabModel.h"

namespace sim {

class SimChannelTester {
 public:
  struct LogEntry {
    bool received = false;  // false: sent by the tester
    std::uint8_t byte = 0;
    bool operator==(const LogEntry&) const = default;
  };
  // The newest entries the log keeps.
  static constexpr std::size_t kLogLimit = 1u << 20;

  // Opens the pseudo-terminal and starts serving it; without one (portPath()
  // empty) the tester is not reachable.
  explicit SimChannelTester(const LabChannelTester& lab);
  ~SimChannelTester();
  SimChannelTester(const SimChannelTester&) = delete;
  SimChannelTester& operator=(const SimChannelTester&) = delete;

  std::uint32_t com() const { return com_; }
  // The slave side's device path.
  const std::string& portPath() const { return slavePath_; }

  std::vector<LogEntry> log() const;
  void clearLog();
  // What tests look at: a word of the write or compare RAM, a channel register.
  std::uint16_t writeRam(std::uint16_t position) const;
  std::uint16_t compareRam(std::uint16_t position) const;
  std::uint16_t channelRegister(std::uint8_t address) const;

 private:
  // Takes one received byte; appends what the tester sends back.
  void receive(std::uint8_t byte, std::vector<std::uint8_t>& out);
  std::optional<ChannelTesterFaultKind> fireFault();
  std::uint8_t readOnly(std::uint8_t code) const;
  void logByte(bool received, std::uint8_t byte);
  void serve();
  void sendAll(const std::vector<std::uint8_t>& bytes);

  const std::uint32_t com_;
  const std::uint8_t majorRev_, minorRev_;
  int master_ = -1, slave_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the serving thread
  std::string slavePath_;

  mutable std::mutex mutex_;
  std::array<std::uint8_t, 0x21> registers_;
  std::array<std::uint16_t, 128> channel_{};
  std::vector<std::uint16_t> writeRam_, compareRam_;
  std::optional<std::uint8_t> awaitingValueOf_;  // a write-register code whose value comes next
  std::uint16_t dataBack_ = 0;
  std::uint8_t lastChannelAddress_ = 0;
  std::vector<LabChannelTesterFault> faults_;
  std::uint64_t received_ = 0;
  std::deque<LogEntry> log_;

  std::thread thread_;
};

// The lab's channel tester (null: none). Installing one puts its port over the COM
// map in effect; the next installation takes it off again, unless another map was
// installed meanwhile.
void installLabChannelTester(std::shared_ptr<SimChannelTester> tester);
std::shared_ptr<SimChannelTester> labChannelTester();

}  // namespace sim
