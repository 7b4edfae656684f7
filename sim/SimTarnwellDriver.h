// The lab's Tarnwell host adapters behind platform/TarnwellDriver: each adapter
// "tarnwell" of the lab file, opened by its enumerated path ("sim:" + its key) or
// by "\\.\" and its name, with its one drive (a SimScsiDisk) behind it.
//
// The driver speaks the adapter's packet exchange. Phase 0 writes the 32-byte
// command packet {code, flags | 2, length high, length low, 28 data bytes}; when
// the length is above 28 the first status packet asks for the rest (next phase 1)
// and a phase-2 write brings it. Status packets are {status (bit 7: complete),
// next phase (1 more data from the host, 2 more data for the host, bit 7: end),
// 0, 0, count, 27 data bytes}; a count above 27 (only after a command of at most
// 28 bytes) leaves the rest to a phase-3 read, then a last status packet.
//
// Commands:
//   22h  a SCSI command block of 28 bytes: bytes 5-14 CDB bytes 0-9, byte 17 CDB
//        byte 10, byte 18 CDB byte 11. It runs on the drive with room for 4096
//        bytes of data in; no data goes out (a data-out command fails its data
//        phase and writes nothing). The answer: byte 0 22h, byte 1 the SCSI status
//        (FFh: none came back), byte 2 the sense bytes that follow (at most 18),
//        byte 4 0 for GOOD and 1 otherwise, bytes 5-22 sense, then up to 232
//        bytes of data in.
//   10h  echo: the command data come back (after a phase-1 continuation only the
//        first 27 bytes, in the last status packet).
//   any other: refused (status A1h, next phase 1, no data).
//
// The lab's "exchange_faults" replace the answer of an exchange. The driver keeps
// count of exchanges that two handles ran at once (interleavings), so tests can
// see that the adapter's users serialise; it gives up an endless exchange after
// 64 continuation phases, as its users do.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/TarnwellDriver.h"
#include "sim/LabModel.h"
#include "sim/SimScsiDisk.h"

namespace sim {

class SimTarnwellDriver final : public platform::TarnwellDriverProvider,
                                public std::enable_shared_from_this<SimTarnwellDriver> {
 public:
  static constexpr std::uint8_t kCommandScsi = 0x22;
  static constexpr std::uint8_t kCommandEcho = 0x10;
  static constexpr std::uint32_t kMaxContinuations = 64;

  // One control call, as tests read them back.
  struct Call {
    std::uint32_t handle = 0;  // the handle's serial
    std::uint32_t code = 0;
    std::uint8_t phase = 0;
    std::vector<std::uint8_t> packet;  // as written (writes) or as answered (reads)
    bool failed = false;
  };

  explicit SimTarnwellDriver(std::shared_ptr<const LabModel> lab);
  ~SimTarnwellDriver() override;

  platform::OpenedTarnwell open(const std::string& path, bool exclusive) override;

  // Tests: by the adapter's name. The drive; the calls so far; the interleavings.
  std::shared_ptr<SimScsiDisk> disk(const std::string& adapterName);
  std::vector<Call> calls(const std::string& adapterName);
  std::uint64_t interleavings(const std::string& adapterName);
  std::uint64_t exchanges(const std::string& adapterName);

  struct Adapter;
  class Handle;

 private:
  // The adapter of a path or name, made from the lab on first use.
  std::shared_ptr<Adapter> adapter(const std::string& pathOrName);

  std::shared_ptr<const LabModel> lab_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Adapter>> adapters_;  // by adapter key
  std::uint32_t handleSerial_ = 0;
};

// The installed lab's driver; null without a lab.
std::shared_ptr<SimTarnwellDriver> labTarnwellDriver();
void installLabTarnwellDriver(std::shared_ptr<SimTarnwellDriver> driver);

}  // namespace sim
